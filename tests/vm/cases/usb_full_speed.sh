# The synth sends its dump at full USB speed: the kernel's raw MIDI buffer
# overruns before the sequencer takes the bytes on, which no sequencer client
# can prevent. Not byte-exactness is checked here but that a loss is never
# silent.
set -u
$kalvex --receive $work/full.syx --in "Acme Test Synth MIDI 1" --quiet-ms 3000 --timeout-ms 30000 > $work/full.out 2>&1 & k=$!
wait_for 30 kalvex_listening || { echo "FAILED: --receive did not connect"; exit 1; }
$synth play $(gadget_dev) $work/dx7.syx 0
wait $k; s=$?
grep -v "^Received" $work/full.out
size=$(stat -c %s $work/full.syx 2>/dev/null || echo 0)
if cmp -s $work/dx7.syx $work/full.syx; then echo "byte-exact, exit $s"; exit 0; fi
echo "$size of 65664 bytes saved, exit $s"
[ $s != 0 ] || { echo "FAILED: a loss with exit status 0"; exit 1; }
grep -q "could not keep up" $work/full.out || { echo "FAILED: the loss was not reported"; exit 1; }
