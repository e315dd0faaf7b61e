// tracksim play's command line: its options and help texts.
#include <memory>
#include <optional>
#include <string>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/foundation/terminal.h>
#include <kestrovalin/tracksim/cli.h>
#include <kestrovalin/tracksim/play.h>
#include <kestrovalin/tracksim/udp_sender.h>

#include "options.h"

namespace kestrovalin::tracksim {
namespace {

// This text states rules that runPlay, PlaySchedule and the option checks keep, so a change to the
// schedule, the skip reasons or the refusals has to be made here too.
constexpr const char* kPlayNotes =
    "CAPTURE is a pcap or pcapng file (a rilohost listen --record take, or any\n"
    "capture of the stream) or a text capture; - reads it from standard input.\n"
    "Without --port every UDP datagram in it is sent. Frames that are not UDP, go to\n"
    "another port, come from another sender than --from, are IP fragments or were\n"
    "cut short by the capture's snap length are skipped and counted.\n"
    "\n"
    "Each datagram is due at the start plus its capture time since the first one,\n"
    "divided by --speed: the schedule is absolute, so one late datagram does not\n"
    "delay the rest. A text capture has no times: give --rate HZ (the datagrams go\n"
    "at that steady rate, scaled by --speed) or --fast. With --loop N the capture\n"
    "is sent N times; each pass lasts its span plus one mean period.\n"
    "\n"
    "A progress line shows on standard error when it is a terminal; the summary\n"
    "(datagrams sent, skipped by reason, and the mean and largest lateness against\n"
    "the schedule) goes to standard error at the end, also after a stop.\n"
    "Exit status: 0 when every pass was sent, 1 on an error (a capture that cannot\n"
    "be read, a damaged frame, a failed send: after the summary of what was sent)\n"
    "or when the capture held no datagram to send, 2 on a bad command line or an\n"
    "option this capture or destination would ignore (--ttl to an address that is\n"
    "not a group, --rate on a capture with times, --port or --from on a text\n"
    "capture), 128 + the signal's number when a signal stopped it (below).";

}  // namespace

// The option handlers write into c through a reference, so c must outlive the parsing of the
// command line. Only the form and range of single values and the clashes with --fast are checked
// here; whether the options suit the capture is decided in runPlay, once its format is known.
CLI::App* addPlayCommand(CLI::App& tracksim, PlayCommand& c) {
  CLI::App* play = command_line::addCommand(
      tracksim, "play",
      "send a recorded take to a host, byte for byte, at its own timing\n"
      "\n"
      "Sends the UDP payload of every tracking datagram of CAPTURE unchanged as one\n"
      "datagram to HOST:PORT, at the capture's own timing, to a unicast address, a\n"
      "multicast group or a broadcast address, as tracksim's generator does.");
  play->add_option("CAPTURE", c.capture, "the capture to send: pcap, pcapng or text; - for standard input")
      ->required();
  // The destination sits in an optional on the heap because it is filled in after this function
  // has returned. The callback below holds a share in it and so keeps it alive.
  auto udp = std::make_shared<std::optional<foundation::HostPort>>();
  addDestinationOptions(*play, *udp, c.sending, "at the capture's timing");
  // Makes a missing --udp a parse error, on which the callback's **udp depends.
  play->get_option("--udp")->required();
  command_line::addPortOption(*play, c.port, 1, "only UDP datagrams to destination port N (default: every UDP datagram)");
  command_line::addFromOption(*play, c.from,
                              "only datagrams from the sender address HOST (a name counts with each of its "
                              "addresses; the sender's port is not compared)");
  // The default in the help is read from a fresh PlayCommand, so it follows the struct.
  CLI::Option* speed = play->add_option_function<std::string>(
      "--speed",
      [&c](const std::string& v) {
        c.speed = command_line::number("--speed", v, kSlowestPlaySpeed, kFastestPlaySpeed, "a speed");
      },
      "send at X times the capture's pace" + byDefault(command_line::numberText(PlayCommand().speed)));
  speed->type_name("X");
  // c.rate is set only when the option is given; checkAgainstFormat takes an empty c.rate to mean
  // that no rate was asked for.
  CLI::Option* rate = play->add_option_function<std::string>(
      "--rate",
      [&c](const std::string& v) {
        double hertz = 0.0;
        if (!parseRate(v, hertz)) bad("--rate", "expected a positive rate up to 1e6 Hz", v);
        c.rate = hertz;
      },
      "for a text capture, which has no times: send at HZ datagrams per second (50, 59.94, 60000/1001, ...)");
  rate->type_name("HZ");
  // Without a schedule a speed or a rate would have no effect, so giving either with --fast is an
  // error. Both options must be added before this one for their pointers to exist.
  play->add_flag_callback("--fast", [&c] { c.fast = true; },
                          "no schedule: datagrams leave " + std::to_string(kFastSendGap.count()) +
                              " microseconds apart so that a local receiver keeps up; no lateness is measured")
      ->excludes(speed)
      ->excludes(rate);
  // The lower bound of 1 means that runPlay makes at least one pass. Standard input is refused
  // there, not here, and only for more than one pass.
  option(*play, "--loop", "N", "send the capture N times over" + byDefault(std::to_string(PlayCommand().passes)) +
             "; it must be a file, not standard input",
         [&c](const std::string& v) { c.passes = command_line::wholeNumber("--loop", v, 1, kMostPlayPasses); });
  play->footer(std::string(kPlayNotes) + "\n\n" + foundation::kStopSignalsHelp);
  // Runs once the parse has succeeded, when the required --udp has been filled in.
  play->callback([udp, &c] { c.udp = **udp; });
  return play;
}

}  // namespace kestrovalin::tracksim
