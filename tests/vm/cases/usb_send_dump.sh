# A 16-bank DX7 dump sent with --send at the wire rate arrives byte-exact at the synth.
set -u
rm -f $work/got.syx
$synth record $(gadget_hw) $work/got.syx 4000 & rec=$!
sleep 1
start=$(date +%s%N)
$kalvex --send $work/dx7.syx --out "Acme Test Synth MIDI 1" --speed 1000 || { echo "FAILED: --send exited with $?"; exit 1; }
ms=$(( ($(date +%s%N) - start) / 1000000 ))
wait $rec
size=$(stat -c %s $work/got.syx 2>/dev/null || echo 0)
echo "sent 65664 bytes in $ms ms (the wire rate allows 21012 ms); the synth got $size bytes"
cmp $work/dx7.syx $work/got.syx || { echo "FAILED: not byte-exact"; exit 1; }
