// SPDX-License-Identifier: MIT
// Structured export of data files: one row per record, every family
// measured as the verifier measures it, written by an output module. The
// rows are in export_rows.h, the formats in export_formats.h; this is the
// driver that walks a file and hands its rows on.
#pragma once

#include "core/datafile/export_formats.h"
#include "core/datafile/export_rows.h"
#include "core/datafile/io.h"

namespace trel {

// The version of the export's columns and of the database built from them;
// docs/export.md describes each version. A database carries it as its
// user_version.
inline constexpr int kExportSchemaVersion = 2;

// Walks the file as the verifier does (the caller has opened it) and hands
// one row per record to `module` between BeginFile and EndFile (fillers are
// padding and get no row). A bad code, a block error or a file with no log
// data ends the rows with one whose note says what stopped them, at its
// record offset, and gives kExportStopped. A last record that runs past the
// data gets a row with what is known of it and a note; the export is then
// complete. A large file is written in pieces on several threads where the
// format allows (export_plan.h); the rows are those of one walk.
int ExportFile(InputFile& file, const ExportSource& source, ExportModule& module);

// One file on its own: Begin, the file (its unit from its header, no path),
// End.
int ExportDataFile(InputFile& file, ExportFormat format, LineSink& out);

}  // namespace trel
