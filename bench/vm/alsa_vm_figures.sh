# Inside the test VM (see tests/vm): the ALSA figures, each with a peer from
# alsa-utils on the same data in the same boot.
set -u
dump=$work/dx7.syx total=65664
hw_gadget=$(gadget_hw)
card=$(sed -n 's/^ *\([0-9]*\) \[Synth *\].*/\1/p' /proc/asound/cards)
size() { stat -c %s "$1" 2>/dev/null || echo 0; }
# Bytes missing, and whether what came is not the dump's start as sent.
lost() { local n; n=$(size "$1"); cmp -s -n $n "$1" $dump && echo $(( total - n )) || echo "$(( total - n )) (and the rest differs)"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# The synth sends its dump at ten times the wire rate.
$kalvex --receive $work/r1.syx --in "Acme Test Synth MIDI 1" --quiet-ms 3000 --timeout-ms 60000 > /dev/null 2>&1 & k=$!
wait_for 30 kalvex_listening
$synth play $(gadget_dev) $dump 31250; wait $k
amidi -p hw:$card,0 -r $work/r2.syx -t 3 & a=$!
sleep 1; $synth play $(gadget_dev) $dump 31250; wait $a
echo "alsa_vm_usb_receive_64k: $(lost $work/r1.syx) bytes lost (target: 0; peer amidi -r: $(lost $work/r2.syx) bytes lost)"

# The gadget at its full USB speed (65 KB in a few ms): the kernel's own
# 4096-byte USB-MIDI input buffer overruns before any program reads it. No
# target: reported with the overruns the kernel counted.
overruns() { sed -n 's/.*[Oo]verruns *: *\([0-9]*\).*/\1/p' /proc/asound/card$card/midi0 | awk '{s+=$1} END {print s+0}'; }
o0=$(overruns)
# The kernel shows the count only while the port is open: read it before the
# reader ends.
$kalvex --receive $work/f1.syx --in "Acme Test Synth MIDI 1" --quiet-ms 3000 --timeout-ms 60000 > /dev/null 2>&1 & k=$!
wait_for 30 kalvex_listening
$synth play $(gadget_dev) $dump 0; sleep 1; o1=$(overruns); wait $k
amidi -p hw:$card,0 -r $work/f2.syx -t 3 & a=$!
sleep 1; o2start=$(overruns); $synth play $(gadget_dev) $dump 0; sleep 1; o2=$(overruns); wait $a
echo "alsa_vm_usb_receive_64k_full_speed: $(lost $work/f1.syx) bytes lost, the kernel counted $((o1 - o0)) overruns (target: none, no program can keep up; peer amidi -r: $(lost $work/f2.syx) bytes lost, $((o2 - o2start)) overruns)"

# A sequencer client sends it through Midi Through as fast as the kernel takes it.
$kalvex --receive $work/b1.syx --in "Midi Through Port-0" --quiet-ms 2000 --timeout-ms 30000 > /dev/null 2>&1 & k=$!
wait_for 30 kalvex_listening
$synth seqblast 14:0 $dump; wait $k
stdbuf -oL aseqdump -p 14:0 > $work/a.out 2> $work/a.err & a=$!
sleep 1; $synth seqblast 14:0 $dump; sleep 2; kill $a; wait $a 2>/dev/null
peer=$(sed -n 's/.*System exclusive *//p' $work/a.out | wc -w)
said=$(tail -1 $work/a.err)
echo "alsa_vm_seq_burst_64k: $(lost $work/b1.syx) bytes lost (target: 0; peer aseqdump: $(( total - peer )) bytes lost${said:+, it said \"$said\"})"

# Sent to the synth, paced to the wire rate.
$synth record $hw_gadget $work/s1.syx 4000 & a=$!
sleep 1; start=$(now_ms)
$kalvex --send $dump --out "Acme Test Synth MIDI 1" --speed 1000 > /dev/null 2>&1
ms=$(( $(now_ms) - start )); wait $a
$synth record $hw_gadget $work/s2.syx 4000 & a=$!
sleep 1; start=$(now_ms)
amidi -p hw:$card,0 -s $dump
ms2=$(( $(now_ms) - start )); wait $a
printf 'alsa_vm_usb_send_64k_paced: %d.%01d s (target: 21.0 s, the wire rate; %s bytes lost; peer amidi -s: %d.%01d s, %s bytes lost)\n' \
  $((ms / 1000)) $((ms % 1000 / 100)) "$(lost $work/s1.syx)" $((ms2 / 1000)) $((ms2 % 1000 / 100)) "$(lost $work/s2.syx)"
