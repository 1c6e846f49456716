# The device tests through the kernel's sequencer: all must run, none skip.
out=$($BUILD/tests/midi/test_midi_alsa --jack-server=kalvex_no_server 2>&1); s=$?
echo "$out"
[ $s = 0 ] || exit 1
if echo "$out" | grep -q '^\[  SKIPPED \]'; then echo "FAILED: a test skipped with a sequencer present"; exit 1; fi
