# A reader that stops on purpose loses input in the kernel: --receive says so
# and exits non-zero, never in silence.
set -u
$kalvex --receive $work/over.syx --in "VirMIDI 0-0" --quiet-ms 3000 --timeout-ms 20000 > $work/over.out 2>&1 & k=$!
wait_for 30 kalvex_listening || { echo "FAILED: --receive did not connect"; exit 1; }
kill -STOP $k
amidi -p hw:0,0 -s $work/dx7.syx
sleep 1
kill -CONT $k
wait $k; s=$?
cat $work/over.out
size=$(stat -c %s $work/over.syx 2>/dev/null || echo 0)
echo "--receive exited with $s after $size of 65664 bytes"
[ $size -lt 65664 ] || { echo "FAILED: nothing was lost: this case proves nothing"; exit 1; }
[ $s != 0 ] || { echo "FAILED: exit status 0 after a loss"; exit 1; }
grep -qi "could not keep up\|lost" $work/over.out || { echo "FAILED: the loss was not reported"; exit 1; }
