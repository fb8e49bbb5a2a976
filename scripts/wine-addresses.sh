# Sourced at the top of every script that starts wine, before anything else
# runs: the script starts again with the process's addresses not randomised,
# a setting that every program it starts inherits.
#
# Debian's wine64 comes without wine's preloader, which would keep the
# address ranges Windows programs need free before the Linux loader places
# anything. With the addresses randomised, a wine start now and then finds
# one of them taken and ends at once: "failed to map the shared user data",
# exit status 1, and nothing at all printed under WINEDEBUG=-all (measured:
# 2 in 4 170 starts of `wine64 reg query` on two busy cores; a test group
# that ended in 0.16 s with no output, and a registry value read back empty
# right after the install). Without randomisation every start finds the
# same free layout.
#
# Where the kernel refuses the setting (a container that filters the
# personality call) the script runs as it is.
if read -r kp_personality </proc/$$/personality 2>/dev/null &&
  ! (((16#$kp_personality) & 16#0040000)) &&
  setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$BASH" "$0" "$@"
fi
unset kp_personality
