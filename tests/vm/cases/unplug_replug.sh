# Unplugged mid-receive: "went away", what arrived is kept, exit non-zero.
# Plugged in again: a new client number, found again by its name.
set -u
before=$(synth_client)
card=$(sed -n 's/^ *\([0-9]*\) \[Synth *\].*/\1/p' /proc/asound/cards)
$kalvex --receive $work/part.syx --in "Acme Test Synth MIDI 1" --quiet-ms 20000 --timeout-ms 60000 > $work/part.out 2>&1 & k=$!
wait_for 30 kalvex_listening || { echo "FAILED: --receive did not connect"; exit 1; }
$synth play $(gadget_dev) $work/dx7.syx 3125 & p=$!
sleep 3
unplug || { echo "FAILED: the synth did not go"; exit 1; }
kill $p 2>/dev/null; wait $p 2>/dev/null
wait $k; s=$?
cat $work/part.out
size=$(stat -c %s $work/part.syx 2>/dev/null || echo 0)
echo "--receive exited with $s after $size bytes"
[ $s != 0 ] || { echo "FAILED: exit status 0"; exit 1; }
grep -q "The MIDI In port went away." $work/part.out || { echo "FAILED: no 'went away'"; exit 1; }
[ $size -gt 0 ] && cmp -n $size $work/dx7.syx $work/part.syx || { echo "FAILED: what arrived is not kept"; exit 1; }
# Another card takes the synth's card number meanwhile: the synth comes back
# as another card, and so as another sequencer client.
modprobe -d "$(cat $results/modroot)" snd-dummy index=$card
plug || { echo "FAILED: the synth did not come back"; exit 1; }
rmmod snd-dummy
after=$(synth_client)
echo "client $before before, $after after the replug"
[ "$before" != "$after" ] || { echo "FAILED: the same client number again: this case proves nothing"; exit 1; }
head -c 4104 $work/dx7.syx > $work/bank.syx
$synth record $(gadget_hw) $work/got2.syx 3000 & rec=$!
sleep 1
$kalvex --send $work/bank.syx --out "Acme Test Synth MIDI 1" || { echo "FAILED: not found by its name after the replug"; exit 1; }
wait $rec
cmp $work/bank.syx $work/got2.syx || { echo "FAILED: not byte-exact after the replug"; exit 1; }
