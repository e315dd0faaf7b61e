// The host stand-in itself: loader errors and console capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <kestrovalin/host/console_capture.h>
#include <kestrovalin/host/plugin.h>
#include <kestrovalin/testing/scratch_folder.h>

namespace {

// Tries to load the library and returns the text of the LoadError, or an empty string if loading
// succeeds; the plugin is then released at once. An empty result fails the callers' searches for a
// message. Any other exception leaves this function and fails the test that called it.
std::string loadError(const std::string& path) {
  try {
    kestrovalin::host::Plugin plugin(path);
  } catch (const kestrovalin::host::LoadError& error) {
    return error.what();
  }
  return "";
}

TEST(PluginLoader, NamesTheMissingFileWithTheSystemText) {
  const std::string message = loadError("no-such-dir/no-such-plugin.bin");
  EXPECT_NE(message.find("no-such-dir/no-such-plugin.bin"), std::string::npos) << message;
  EXPECT_NE(message.find("cannot load plugin"), std::string::npos) << message;
  // The loader's own explanation follows the path.
  EXPECT_GT(message.size(), std::string("cannot load plugin 'no-such-dir/no-such-plugin.bin': ").size()) << message;
}

// The library behind this path exports GetName alone, so six of the seven names are missing. The
// message must single out GetRiloVersion, which fixes it as the first of those six to be looked
// up.
TEST(PluginLoader, NamesTheFirstMissingExport) {
  const std::string message = loadError(KV_INCOMPLETE_PLUGIN_PATH);
  EXPECT_NE(message.find("lacks the export GetRiloVersion"), std::string::npos) << message;
  EXPECT_NE(message.find(KV_INCOMPLETE_PLUGIN_PATH), std::string::npos) << message;
}

TEST(PluginLoader, SaysWhenTheFileIsALibraryOfTheOtherPlatform) {
  // The bytes the loaders look at first: a DOS header pointing at a PE
  // signature (x86-64), a DOS header alone, an ELF identification (64-bit).
  std::string windowsLibrary(0x200, '\0');
  windowsLibrary.replace(0, 2, "MZ");
  // The DOS header holds the offset of the PE signature at 0x3c; 0x40 points it at the bytes
  // placed on the next line.
  windowsLibrary[0x3c] = 0x40;
  // The explicit length of 6 is needed because the literal contains zero bytes; without it the
  // string would end after "PE".
  windowsLibrary.replace(0x40, 6, std::string("PE\0\0\x64\x86", 6));
  // The offset at 0x3c stays zero here, so the header leads to no PE signature and the file must
  // not be called a Windows DLL.
  std::string dosProgram(0x200, '\0');
  dosProgram.replace(0, 2, "MZ");
  std::string linuxLibrary(0x200, '\0');
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x7f escape.
  linuxLibrary.replace(0, 7, "\x7f" "ELF\x02\x01\x01");
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;  // nullptr: the system loader's text, naming no platform
  };
  // In each branch the first row is the other platform's library, which gets the loader's own
  // advice. The second carries the running platform's signature in an otherwise nearly empty file,
  // so the refusal has to come from the system loader.
  const Case cases[] = {
#if defined(_WIN32)
      {"kestrovalin.so", linuxLibrary, "this is a Linux shared library: run rilohost on Linux"},
      {"windows.dll", windowsLibrary, nullptr},
#else
      {"kestrovalin.dll", windowsLibrary, "this is a Windows DLL: run Rilohost.exe under Wine"},
      {"linux.so", linuxLibrary, nullptr},
#endif
      {"dos.exe", dosProgram, nullptr},
      {"notes.txt", "not a library\n", nullptr},
  };
  kestrovalin::testing::ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.file(c.name);
    kestrovalin::testing::writeFile(path, c.bytes);
    const std::string message = loadError(path);
    const std::string prefix = "cannot load plugin '" + path + "': ";
    // A match at position 0 means the message starts with the prefix. This is an ASSERT because
    // the checks below measure what follows it.
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    if (c.says) {
      EXPECT_EQ(message, prefix + c.says);
    } else {
      EXPECT_GT(message.size(), prefix.size()) << message;
      EXPECT_EQ(message.find("this is a"), std::string::npos) << message;
    }
    // A system message names its subject instead of carrying a placeholder.
    EXPECT_EQ(message.find("%1"), std::string::npos) << message;
  }
}

TEST(PluginLoader, LoadsTheRealPluginWithAllSevenExports) {
  kestrovalin::host::Plugin plugin(KV_PLUGIN_PATH);
  const kestrovalin::host::PluginExports& api = plugin.exports();
  EXPECT_NE(api.getName, nullptr);
  EXPECT_NE(api.getRiloVersion, nullptr);
  EXPECT_NE(api.setDefaultParams, nullptr);
  EXPECT_NE(api.loadDefaultTickCount, nullptr);
  EXPECT_NE(api.initializeParameterNames, nullptr);
  EXPECT_NE(api.verifyChecksum, nullptr);
  EXPECT_NE(api.insertTrackdata, nullptr);
}

// Output goes through both C stdio and iostreams to show that one capture collects the two in
// order. The bare \n and the \r\n must both come back as written, which a text mode stream on
// Windows would not do.
TEST(ConsoleCapture, SeparatesTheStreamsAndKeepsBytesUntranslated) {
  kestrovalin::host::ConsoleCapture capture;
  std::fputs("out 1\n", stdout);
  std::cout << "out 2\r\n";
  std::fputs("err 1\n", stderr);
  // Finishing comes before the expectations, since a failure report printed during the capture
  // would land in the captured text.
  const kestrovalin::host::CapturedConsole captured = capture.finish();
  EXPECT_EQ(captured.out, "out 1\nout 2\r\n");
  EXPECT_EQ(captured.err, "err 1\n");
}

TEST(ConsoleCapture, MergedModeKeepsTheOrderAcrossStreams) {
  kestrovalin::host::ConsoleCapture capture(kestrovalin::host::ConsoleCapture::Mode::Merged);
  std::cout << "first\n";
  std::cerr << "second\n";  // std::cerr is tied to std::cout: "first" is flushed ahead of it
  std::cout << "third\n";
  const kestrovalin::host::CapturedConsole captured = capture.finish();
  EXPECT_EQ(captured.out, "first\nsecond\nthird\n");
  EXPECT_EQ(captured.err, "");
}

TEST(ConsoleCapture, RestoresTheStreamsForTheNextCapture) {
  {
    // Destroyed without finish(), so the destructor has to put the streams back. If "dropped"
    // stayed behind in a stdio buffer, it would turn up in the second capture.
    kestrovalin::host::ConsoleCapture abandoned;
    std::fputs("dropped\n", stdout);
  }
  kestrovalin::host::ConsoleCapture capture;
  std::fputs("kept\n", stdout);
  EXPECT_EQ(capture.finish().out, "kept\n");
}

}  // namespace
