// The host stand-in itself: loader errors and console capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "rilohost/console_capture.h"
#include "rilohost/plugin.h"

namespace {

std::string loadError(const std::string& path) {
  try {
    rilohost::Plugin plugin(path);
  } catch (const rilohost::LoadError& error) {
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

TEST(PluginLoader, NamesTheFirstMissingExport) {
  const std::string message = loadError(KV_INCOMPLETE_PLUGIN_PATH);
  EXPECT_NE(message.find("lacks the export GetRiloVersion"), std::string::npos) << message;
  EXPECT_NE(message.find(KV_INCOMPLETE_PLUGIN_PATH), std::string::npos) << message;
}

TEST(PluginLoader, LoadsTheRealPluginWithAllSevenExports) {
  rilohost::Plugin plugin(KV_PLUGIN_PATH);
  const rilohost::PluginExports& api = plugin.exports();
  EXPECT_NE(api.getName, nullptr);
  EXPECT_NE(api.getRiloVersion, nullptr);
  EXPECT_NE(api.setDefaultParams, nullptr);
  EXPECT_NE(api.loadDefaultTickCount, nullptr);
  EXPECT_NE(api.initializeParameterNames, nullptr);
  EXPECT_NE(api.verifyChecksum, nullptr);
  EXPECT_NE(api.insertTrackdata, nullptr);
}

TEST(ConsoleCapture, SeparatesTheStreamsAndKeepsBytesUntranslated) {
  rilohost::ConsoleCapture capture;
  std::fputs("out 1\n", stdout);
  std::cout << "out 2\r\n";
  std::fputs("err 1\n", stderr);
  const rilohost::CapturedConsole captured = capture.finish();
  EXPECT_EQ(captured.out, "out 1\nout 2\r\n");
  EXPECT_EQ(captured.err, "err 1\n");
}

TEST(ConsoleCapture, MergedModeKeepsTheOrderAcrossStreams) {
  rilohost::ConsoleCapture capture(rilohost::ConsoleCapture::Mode::Merged);
  std::cout << "first\n";
  std::cerr << "second\n";  // std::cerr is tied to std::cout: "first" is flushed ahead of it
  std::cout << "third\n";
  const rilohost::CapturedConsole captured = capture.finish();
  EXPECT_EQ(captured.out, "first\nsecond\nthird\n");
  EXPECT_EQ(captured.err, "");
}

TEST(ConsoleCapture, RestoresTheStreamsForTheNextCapture) {
  {
    rilohost::ConsoleCapture abandoned;
    std::fputs("dropped\n", stdout);
  }
  rilohost::ConsoleCapture capture;
  std::fputs("kept\n", stdout);
  EXPECT_EQ(capture.finish().out, "kept\n");
}

}  // namespace
