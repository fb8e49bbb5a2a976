# Sourced by the test scripts: start_xvfb <folder> starts an Xvfb display
# for the run, sets xvfb_pid and exports DISPLAY. Xvfb picks a free display
# number itself (-displayfd), so that runs started at the same moment never
# take the same one; <folder> holds the pipe it writes the number to.
start_xvfb() {
  local pipe=$1/xvfb-display
  mkfifo "$pipe"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$pipe" >/dev/null 2>&1 &
  xvfb_pid=$!
  local number=""
  read -r number <"$pipe" || true
  rm -f "$pipe"
  if [ -z "$number" ]; then
    echo "$(basename "$0"): Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$number"
}
