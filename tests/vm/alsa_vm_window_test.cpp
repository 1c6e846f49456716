// The window against the USB synth of the test VM (the gadget that
// KALVEX_VM_GADGET names; skipped elsewhere): its MIDI In records the synth's
// dump at ten times the wire rate, a stored port opens when the synth is
// plugged in (again, under a new client number), and the device menus list
// what other ALSA tools list, without our own ports.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "menus/midi_menu.h"
#include "midi/midi_system.h"
#include "tests/midi/midi_test_util.h"
#include "tests/util/temp_dir.h"
#include "editor/zelk_memo.h"
#include "workbench/kvx_form.h"

namespace kalvex {
namespace {

constexpr const char* kSynth = "Acme Test Synth MIDI 1";

std::string ReadAll(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The hex bytes of the box's lines, comments left out.
std::string BoxBytes(TZelkMemo* box) {
  std::string bytes;
  for (const auto& line : box->Lines().Lines()) {
    std::istringstream words(line.substr(0, line.find(';')));
    std::string word;
    while (words >> word)
      if (word.size() == 2) bytes.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string> MenuDevices(TMidiMenuBase& menu) {
  std::vector<std::string> names;
  for (QAction* a : menu.Entries()) names.push_back(a->text().remove('&').toStdString());
  return names;
}

// The sequencer client number of the synth ("" while it is unplugged).
std::string SynthClient() {
  std::istringstream clients(ReadAll("/proc/asound/seq/clients"));
  for (std::string line; std::getline(clients, line);)
    if (line.find("\"Test Synth\"") != std::string::npos) return line.substr(7, line.find(':') - 8);
  return "";
}

struct WindowOnUsbSynth : testing::Test {
  void SetUp() override {
    gadget = std::getenv("KALVEX_VM_GADGET") ? std::getenv("KALVEX_VM_GADGET") : "";
    if (gadget.empty()) GTEST_SKIP() << "runs in the test VM only (KALVEX_VM_GADGET)";
    ASSERT_TRUE(Plug(true));
  }
  bool Plug(bool in) {
    std::string udc;
    if (in) std::getline(std::istringstream(Shell("ls /sys/class/udc")), udc);
    std::ofstream(gadget + "/UDC") << udc << "\n";
    return test::WaitUntil([&] { return SynthClient().empty() != in && (FindDeviceIdByName(true, kSynth) >= 0) == in; },
                           30000);
  }
  static std::string Shell(const std::string& command) {
    QProcess p;
    p.start("sh", {"-c", QString::fromStdString(command)});
    p.waitForFinished(30000);
    return p.readAllStandardOutput().toStdString();
  }
  static std::string GadgetDevice() {
    return Shell("echo /dev/snd/midiC$(sed -n 's/^ *\\([0-9]*\\) \\[fmidi *\\].*/\\1/p' /proc/asound/cards)D0").substr(0, 20);
  }
  std::unique_ptr<TKVXForm> Window() {
    auto form = std::make_unique<TKVXForm>();
    form->ShowErrorDialog = [](const QString& t) { ADD_FAILURE() << t.toStdString(); };
    form->show();
    QApplication::processEvents();
    return form;
  }
  std::string gadget;
  test::TTempDir dir;
};

TEST_F(WindowOnUsbSynth, MidiInRecordsADumpAtTenTimesTheWireRate) {
  const std::string dump = dir.File("dx7.syx");
  ASSERT_EQ(Shell(std::string(KALVEX_VM_SYNTH) + " dx7 " + dump + " && echo ok"), "ok\n");
  const std::string sent = ReadAll(dump);
  auto form = Window();
  form->SelectInput(kSynth);
  ASSERT_TRUE(form->MidiIn().IsOpen());
  QProcess synth;
  synth.start(KALVEX_VM_SYNTH, {"play", QString::fromStdString(GadgetDevice()).trimmed(), QString::fromStdString(dump), "31250"});
  ASSERT_TRUE(synth.waitForStarted(5000));
  EXPECT_TRUE(test::WaitUntil([&] { return synth.state() == QProcess::NotRunning; }, 60000)) << "the synth did not finish";
  std::string got;
  EXPECT_TRUE(test::WaitUntil([&] { return (got = BoxBytes(form->SXInput)).size() >= sent.size(); }, 60000))
      << got.size() << " of " << sent.size() << " bytes in MIDI In";
  const auto diff = std::mismatch(got.begin(), got.end(), sent.begin(), sent.end());
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, the first difference at byte "
                           << (diff.first - got.begin());
}

// The stored port is waited for while the synth is away, and opened when it
// comes back under another client number, without a restart.
TEST_F(WindowOnUsbSynth, AStoredPortOpensWhenTheSynthIsPluggedInAgain) {
  {
    auto first = Window();
    first->SelectInput(kSynth);
    first->SelectOutput(kSynth);
    ASSERT_TRUE(first->MidiIn().IsOpen() && first->MidiOut().IsOpen());
    ASSERT_TRUE(first->SaveMainSettings());
  }
  const std::string before = SynthClient();
  const std::string card = Shell("sed -n 's/^ *\\([0-9]*\\) \\[Synth *\\].*/\\1/p' /proc/asound/cards");
  ASSERT_TRUE(Plug(false)) << "the synth did not go";
  // Another card takes the synth's card number meanwhile: the synth comes
  // back as another card, and so as another sequencer client.
  Shell("modprobe -d \"$(cat \"$results/modroot\")\" snd-dummy index=" + card);
  auto form = Window();
  EXPECT_FALSE(form->MidiIn().IsOpen());
  ASSERT_TRUE(Plug(true)) << "the synth did not come back";
  Shell("rmmod snd-dummy");
  EXPECT_NE(SynthClient(), before) << "the synth came back under the same client number";
  EXPECT_TRUE(test::WaitUntil([&] { return form->MidiIn().IsOpen() && form->MidiOut().IsOpen(); }, 30000))
      << "the stored ports did not open";
  const auto names = MenuDevices(form->MidiInDevices());
  EXPECT_NE(std::find(names.begin(), names.end(), kSynth), names.end());
}

TEST_F(WindowOnUsbSynth, MenusListWhatAconnectListsWithoutOurOwnPorts) {
  // Another Kalvex with ports open: its ports are no devices for us.
  QProcess other;
  other.start(KALVEX_BINARY, {"--monitor", "--in", "VirMIDI 0-1"});
  ASSERT_TRUE(other.waitForStarted(5000));
  ASSERT_TRUE(test::WaitUntil([&] { return Shell("cat /proc/asound/seq/clients").find("Kalvex In") != std::string::npos; },
                              20000)) << "the other Kalvex did not open its port";
  auto form = Window();
  form->SelectInput("VirMIDI 0-0");
  form->SelectOutput("VirMIDI 0-0");
  form->MidiInDevices().RefreshDeviceList(true, false);
  form->MidiOutDevices().RefreshDeviceList(true, false);
  for (auto* menu : std::initializer_list<TMidiMenuBase*>{&form->MidiInDevices(), &form->MidiOutDevices()}) {
    const auto names = MenuDevices(*menu);
    std::string all;
    for (const auto& n : names) all += n + "; ";
    for (const char* want : {"Midi Through Port-0", "VirMIDI 0-0", "VirMIDI 0-3", kSynth})
      EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << " missing from " << all;
    EXPECT_EQ(all.find("Kalvex In"), std::string::npos) << all;
    EXPECT_EQ(all.find("Kalvex Out"), std::string::npos) << all;
  }
  other.kill();
  other.waitForFinished(5000);
}

}  // namespace
}  // namespace kalvex

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  kalvex::test::TTempDir config;
  qputenv("XDG_CONFIG_HOME", config.Path().c_str());
  QApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
