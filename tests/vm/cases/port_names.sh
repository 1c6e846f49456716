# Port names a user can type: a part of the name, the ALSA address; the
# chosen port is named, and --list-devices shows service and address.
set -u
fail=0
list=$($kalvex --list-devices 2>&1); echo "$list"
c=$(synth_client)
echo "$list" | grep -q "Acme Test Synth MIDI 1  \[ALSA $c:0\]" || { echo "FAILED: no address in --list-devices"; fail=1; }
echo "$list" | grep -q "Kalvex In\|Kalvex Out" && { echo "FAILED: our own ports listed"; fail=1; }
hw=$(gadget_hw)
for wanted in "test synth" "$c:0"; do
  $synth record $hw $work/n.syx 2000 & rec=$!
  sleep 1
  said=$($kalvex --hex "F0 43 10 00 F7" --out "$wanted" 2>&1); s=$?
  wait $rec
  echo "--out \"$wanted\": exit $s; $(echo "$said" | grep "port:")"
  [ $s = 0 ] || { echo "FAILED: --out \"$wanted\" exited with $s: $said"; fail=1; }
  echo "$said" | grep -q "MIDI Out port: Acme Test Synth MIDI 1" || { echo "FAILED: the chosen port was not named"; fail=1; }
  [ "$(od -An -tx1 $work/n.syx | tr -d ' \n')" = "f0431000f7" ] || { echo "FAILED: the synth did not get the message"; fail=1; }
done
# A part that several ports have chooses none and lists them.
said=$($kalvex --hex "F0 43 10 00 F7" --out "VirMIDI" 2>&1) && { echo "FAILED: an ambiguous part chose a port"; fail=1; }
echo "$said" | head -3
exit $fail
