# Kill-and-restart trials of the real program (kill_restart_trials.py): a
# few moments of a fax's road, one trial each side by side (the last one
# with the first connection after the restart dropped, so that the retry
# mails it), as a short real-time check; the full run (every moment,
# several trials each, about 25 minutes) is run by hand. Results and the trial folders of failures in
# build/artifacts/kill-restart-trials/.
add_test(NAME kill_restart_trials_short
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/kill_restart_trials.py --build ${CMAKE_BINARY_DIR}
    --moments sque-write,accepted,vOut-write --per-moment 1 --workers 3 --drop-every 3
    --out ${CMAKE_BINARY_DIR}/artifacts/kill-restart-trials)
set_tests_properties(kill_restart_trials_short PROPERTIES LABELS realtime TIMEOUT 600)
