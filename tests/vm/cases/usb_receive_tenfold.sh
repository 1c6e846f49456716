# The synth sends its 16-bank dump at ten times the wire rate: --receive records it byte-exact.
set -u
rm -f $work/rcv.syx
$kalvex --receive $work/rcv.syx --in "Acme Test Synth MIDI 1" --quiet-ms 3000 --timeout-ms 60000 > $work/rcv.out 2>&1 & k=$!
wait_for 30 kalvex_listening || { echo "FAILED: --receive did not connect"; cat $work/rcv.out; exit 1; }
$synth play $(gadget_dev) $work/dx7.syx 31250 || exit 1
wait $k; s=$?
cat $work/rcv.out
grep -i overrun /proc/asound/card*/midi0 2>/dev/null
size=$(stat -c %s $work/rcv.syx 2>/dev/null || echo 0)
echo "received $size of 65664 bytes"
[ $s = 0 ] || { echo "FAILED: --receive exited with $s"; exit 1; }
cmp $work/dx7.syx $work/rcv.syx || { echo "FAILED: not byte-exact"; exit 1; }
