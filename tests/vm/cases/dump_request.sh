# A dump request is answered in one --send ... --receive ... call.
set -u
head -c 4104 $work/dx7.syx > $work/bank.syx
printf '\xF0\x43\x20\x09\xF7' > $work/request.syx
$synth answer $(gadget_dev) $work/bank.syx 3125 60000 & a=$!
$kalvex --send $work/request.syx --out "Acme Test Synth MIDI 1" --receive $work/reply.syx --in "Acme Test Synth MIDI 1" --quiet-ms 2000 --timeout-ms 30000
s=$?
wait $a || { echo "FAILED: the synth got no request"; exit 1; }
[ $s = 0 ] || { echo "FAILED: kalvex exited with $s"; exit 1; }
cmp $work/bank.syx $work/reply.syx || { echo "FAILED: the reply differs"; exit 1; }
echo "the 4104-byte reply arrived byte-exact"
