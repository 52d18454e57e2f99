// SPDX-License-Identifier: MIT
// Helpers of the viewer's tests: scripted dialogs, data files written into a
// temporary folder, and waiting on the window's signals.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <string>
#include <vector>

#include "core/datafile/export.h"
#include "platform/posix_files.h"
#include "tools/generator/generator.h"
#include "viewer/viewer_dialogs.h"
#include "viewer/viewer_window.h"

namespace trel::viewer::testing {

// Lets a test play the user and compare the window with the core: WriteFile puts generated bytes
// on disk, OpenAndWait has the window load them, and CoreExport returns the lines the core writes
// for the same file. ScriptViewerDialogs answers the window's dialogs from queues and notes each
// request in calls. Answers must be queued before the action that asks for them, since an empty
// queue answers at once with an empty value.
constexpr int kWaitMs = 30000;  // generous: the tests wait on signals, never on the clock

class ScriptViewerDialogs : public ViewerDialogs {
 public:
  QStringList OpenFiles(QWidget*, const QString& folder) override {
    calls.push_back("open-files " + folder.toStdString());
    return Take(files);
  }
  QString OpenFolder(QWidget*, const QString& folder) override {
    calls.push_back("open-folder " + folder.toStdString());
    const QStringList f = Take(folders);
    return f.isEmpty() ? QString() : f.first();
  }
  QString SaveFile(QWidget*, const QString& title, const QString&, const QString& filters,
                   QString* selected) override {
    calls.push_back("save " + title.toStdString() + " [" + filters.toStdString() + "]");
    if (saves.empty()) {
      return {};
    }
    auto [path, filter] = saves.front();
    saves.pop_front();
    // An empty filter in the script leaves *selected as the caller set it, so a test can export
    // with no filter chosen.
    if (selected != nullptr && !filter.isEmpty()) {
      *selected = filter;
    }
    return path;
  }
  bool Print(QWidget*, QPrinter&) override {
    calls.push_back("print");
    return false;
  }
  void ShowError(QWidget*, const QString& text) override {
    calls.push_back("error " + text.toStdString());
  }
  QString AskText(QWidget*, const QString& title, const QString&) override {
    calls.push_back("ask " + title.toStdString());
    if (texts.empty()) {
      return {};
    }
    QString t = texts.front();
    texts.pop_front();
    return t;
  }
  std::deque<QString> texts;

  std::deque<QStringList> files;
  std::deque<QStringList> folders;
  std::deque<std::pair<QString, QString>> saves;  // path, chosen filter
  std::vector<std::string> calls;

 private:
  static QStringList Take(std::deque<QStringList>& q) {
    if (q.empty()) {
      return {};
    }
    QStringList f = q.front();
    q.pop_front();
    return f;
  }
};

// Creates missing parent folders. A failed open or a short write marks the test as failed but does
// not stop it, so the absolute path comes back either way.
inline QString WriteFile(const QString& path, const gen::Bytes& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) ||
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size())) {
    ADD_FAILURE() << "cannot write " << path.toStdString();
  }
  return QFileInfo(path).absoluteFilePath();
}

// Opens the file in the window and waits until its index is whole.
inline bool OpenAndWait(ViewerWindow& window, const QString& path) {
  // The spy must exist before OpenFile, or a signal sent during that call would be missed; wait()
  // sees only signals sent after it starts, hence the count first.
  QSignalSpy loaded(&window, &ViewerWindow::fileLoaded);
  window.OpenFile(path);
  return loaded.count() > 0 || loaded.wait(kWaitMs);
}

// The export's rows of a whole file, as the core writes them.
struct Lines : LineSink {
  void AddLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// out is declared before the module that writes into it, so it outlives it. With CSV the first
// line is the header, so the record count is size() - 1.
inline std::vector<std::string> CoreExport(const QString& path, ExportFormat format) {
  Lines out;
  PosixFileSystem files;
  const std::string p = path.toStdString();
  const auto input = files.OpenRead(p);
  const auto module = MakeExportModule(format, out);
  ExportSource source;
  source.file = p;
  source.unitId = ReadUnitId(*input);
  module->Begin();
  ExportFile(*input, source, *module);
  module->End();
  return out.lines;
}

}  // namespace trel::viewer::testing
