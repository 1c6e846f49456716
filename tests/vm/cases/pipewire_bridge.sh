# PipeWire's MIDI bridge to the ALSA sequencer, as desktops run it: through
# pw-jack, the synth is listed once (by ALSA, with a name that survives
# replugging), and our own ALSA ports are not offered back to us.
set -u
export XDG_RUNTIME_DIR=/run/user/0
mkdir -p $XDG_CONFIG_HOME/pipewire
sed 's|^ *#{ factory = spa-node-factory   args = { factory.name = api.alsa.seq.bridge node.name = Internal-MIDI-Bridge } }|    { factory = spa-node-factory args = { factory.name = api.alsa.seq.bridge node.name = Midi-Bridge } }|' \
  /usr/share/pipewire/pipewire.conf > $XDG_CONFIG_HOME/pipewire/pipewire.conf
grep -q "api.alsa.seq.bridge node.name = Midi-Bridge" $XDG_CONFIG_HOME/pipewire/pipewire.conf || { echo "no bridge in PipeWire's configuration here"; exit 77; }
pipewire > $work/pw.log 2>&1 & pw=$!
trap 'kill $pw 2>/dev/null; rm -rf $XDG_CONFIG_HOME/pipewire' EXIT
wait_for 30 sh -c "pw-jack jack_lsp 2>/dev/null | grep -q 'Midi-Bridge:.*Test Synth MIDI 1'" || { echo "FAILED: the bridge did not come up"; tail $work/pw.log; exit 1; }
$kalvex --monitor --in "VirMIDI 0-1" > /dev/null 2>&1 & mon=$!
wait_for 30 kalvex_listening
fail=0
list=$(pw-jack $kalvex --list-devices 2>&1); echo "$list"
[ "$(echo "$list" | grep -c 'Test Synth MIDI 1')" = 2 ] || { echo "FAILED: the synth is not listed once in each direction"; fail=1; }
echo "$list" | grep -q "Midi-Bridge" && { echo "FAILED: a bridged port is listed beside its ALSA port"; fail=1; }
pw-jack jack_lsp 2>&1 | grep -q "Kalvex" && { echo "FAILED: our own port is offered through the bridge"; fail=1; }
kill $mon
exit $fail
