#!/usr/bin/env bash
# Screenshots of the desktop app's windows, for a person to look at: the main
# window after a tree build of the sample disk, the open and progress dialogs,
# each theme, the tip of the day, the about box and the help window.
#   bash scripts/screenshots.sh        PNGs in build/screenshots/
# Needs a build (scripts/build.sh) and xvfb-run (scripts/setup.sh installs it).
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${QNFAT_BUILD:-build}
shots="$build/screenshots"
tool="$build/tests/shell/qnfat_gui_screenshots"
[[ -x "$tool" ]] || {
    echo "screenshots.sh: $tool is missing; build first (bash scripts/build.sh)" >&2
    exit 2
}
command -v xvfb-run >/dev/null || {
    echo "screenshots.sh: needs xvfb-run (apt-get install xvfb)" >&2
    exit 2
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash scripts/make-sample.sh "$work/sample.img"
mkdir -p "$shots"
# A private home: the settings, the lock and the tip counter are not the user's.
mkdir -p "$work/home/run" && chmod 700 "$work/home/run"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_RUNTIME_DIR="$work/home/run" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$tool" "$work/sample.img" "$shots"
