# SPDX-License-Identifier: MIT
# fish completion for TrelHarvo: its options, the ports "trelharvo-cli ports"
# lists for --port, and data files and folders for the viewer.

function __trelharvo_ports
    trelharvo-cli ports --format jsonl 2>/dev/null | string replace -rf '^\{"name":"([^"]*)".*' '$1'
end

complete -c TrelHarvo -s h -l help -d 'show the help'
complete -c TrelHarvo -l version -d 'show the version'
complete -c TrelHarvo -l port -x -a '(__trelharvo_ports)' -d 'the port put into the port box at start'
complete -c TrelHarvo -l viewer -d 'open the log viewer instead of the main window'
