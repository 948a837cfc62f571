# Steps of the hardening scripts (scripts/hardening-ci, scripts/hardening): sourced.
# step NAME COMMAND...: runs the command, its output to the console and to a log of
# its own, and records its time and result; finish: the summary, and the failure
# lines and last lines of each failed step again.
# The test programs the hardening scripts build with the sanitizers.
# The logic classes, the desk's playout rules and as-run log, the playlist files and
# title lookups, the audio layer with its threads, the player (libVLC's event threads
# into ours), the remote server and its protocol, and two window tests that drive
# playout and captions end to end.
LOGIC=(tst_playoutlogic tst_overlaylogic tst_ini tst_textfile tst_listtable
  tst_mediafunctions tst_playlistfile tst_titlelookup tst_remoteprotocol
  tst_deskplayout tst_playoutrules tst_asrun)
# Of those, the ones whose code runs on more than one thread (background reads, title
# lookups, local HTTP servers, the as-run log's writer): ThreadSanitizer has nothing
# to find in the others, so it neither builds nor runs them.
LOGIC_THREADED=(tst_textfile tst_mediafunctions tst_playlistfile tst_titlelookup tst_asrun)
AUDIO=(tst_audio_init tst_audio_layer tst_audio_cards tst_cueplayer tst_timeannouncer)
PLAYER=(tst_VlcUnit tst_VlcPlayer)
REMOTE=(tst_remote)
WINDOW=(tst_playout tst_captions)

regex() {
  local IFS='|'
  echo "^($*)\$"
}

status=0
# Each step's output goes to the console and to a log of its own; a failed step's
# log is shown again at the very end, where a CI page that keeps only the last part
# of the output still has it.
LOGS="$(mktemp -d "${TMPDIR:-/tmp}/hardening.XXXXXX")"
SUMMARY=()
FAILED_LOGS=()
step() {
  local name="$1"
  shift
  local start=$SECONDS
  local log
  log="$LOGS/$(printf '%02d' "${#SUMMARY[@]}").log"
  echo "==== $name"
  if "$@" 2>&1 | tee "$log"; then
    SUMMARY+=("$name: passed ($((SECONDS - start)) s)")
    echo "==== $name: passed ($((SECONDS - start)) s)"
  else
    SUMMARY+=("$name: FAILED ($((SECONDS - start)) s)")
    FAILED_LOGS+=("$name|$log")
    echo "==== $name: FAILED ($((SECONDS - start)) s)"
    status=1
  fi
}
finish() {
  local entry name log
  for entry in "${FAILED_LOGS[@]}"; do
    name="${entry%%|*}"
    log="${entry#*|}"
    echo "==== what \"$name\" printed before it failed (its last lines, libVLC's driver noise left out):"
    echo "---- its failure lines:"
    grep -E -e 'FAIL!|\*\*\*Failed|\*\*\*Timeout|\*\*\*Exception|tests FAILED' \
      -e 'WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:|ERROR: libFuzzer|deadly signal' \
      -e 'SUMMARY: |Test timeout|check: FAILED|soak check' "$log" | head -60
    echo "---- its last lines:"
    grep -v -e 'VDPAU backend' -e 'xset: not found' -e 'option --overlay no longer exists' "$log" | tail -100
  done
  echo "==== $(basename "$0") steps:"
  printf '  %s\n' "${SUMMARY[@]}"
  rm -rf "$LOGS"
}

