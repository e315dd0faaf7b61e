// The DLL's version resource, read back from the built file the way Windows
// shows it (GetFileVersionInfoW, VerQueryValueW) and walked node by node, so a
// field that is missing, wrong or extra fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kestrovalin/version.h"

namespace {

// Reads the version block from the built plugin once and checks it in two ways: through
// VerQueryValueW, and by parsing the raw node tree. A query can confirm a field that is asked for
// but cannot reveal an extra one, so the parsed string table is compared as a whole. Both ways
// hand out pointers into the block cached by versionBlock, which must therefore stay alive and
// unchanged. Expected version numbers come from the KV_VERSION macros, and narrow text is widened
// character by character, which suits ASCII.
std::wstring widen(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

// Asks for the size first, then fills a buffer of that size. An empty result means that either
// step failed.
std::vector<unsigned char> readVersionBlock(const wchar_t* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return {};
  return block;
}

const std::vector<unsigned char>& versionBlock() {
  static const std::vector<unsigned char> block = readVersionBlock(widen(KV_PLUGIN_PATH).c_str());
  return block;
}

// One node of the resource tree: a 16-bit total length, a value length (in
// WCHARs for text values, bytes otherwise), a type (1 text, 0 binary), a
// NUL-terminated UTF-16 key, then the value and the children, each aligned
// to 4 bytes from the start of the block. Little-endian throughout.
struct Node {
  std::wstring key;
  // Points into the parsed block and owns nothing, so a Node must not outlive that block.
  const unsigned char* value = nullptr;
  std::size_t valueBytes = 0;
  bool text = false;
  std::vector<Node> children;
};

std::uint16_t read16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// Parses the node at `offset` of `block`; throws on a length that leaves the
// block, so a damaged resource fails the test instead of reading past it.
Node parseNode(const std::vector<unsigned char>& block, std::size_t offset) {
  if (offset + 6 > block.size()) throw std::runtime_error("node header past the end of the block");
  const std::size_t length = read16(&block[offset]);
  const std::size_t valueLength = read16(&block[offset + 2]);
  Node node;
  node.text = read16(&block[offset + 4]) == 1;
  const std::size_t end = offset + length;
  // The lower limit of 6 also keeps the child loop moving: a zero length would otherwise leave it
  // at the same offset.
  if (length < 6 || end > block.size()) throw std::runtime_error("node length past the end of the block");
  std::size_t at = offset + 6;
  for (; at + 1 < end && read16(&block[at]) != 0; at += 2) node.key.push_back(static_cast<wchar_t>(read16(&block[at])));
  // Skips the NUL, then the padding. For the root, 6 header bytes and 15 key characters end at 36,
  // the NUL at 38, and the value starts at 40.
  at = align4(at + 2);
  node.valueBytes = node.text ? valueLength * 2 : valueLength;
  if (at + node.valueBytes > end) throw std::runtime_error("value past the end of its node");
  node.value = &block[at];
  // Children fill the rest of the node. The step reads a child's length after parseNode has
  // checked it, and aligns the result because that length may leave out the padding.
  for (at = align4(at + node.valueBytes); at < end; at = align4(at + read16(&block[at])))
    node.children.push_back(parseNode(block, at));
  return node;
}

// Stops at the first NUL or at the end of the value, so a terminator counted in the value length
// does not become part of the text.
std::wstring textValue(const Node& node) {
  std::wstring text;
  for (std::size_t i = 0; i + 1 < node.valueBytes; i += 2) {
    const wchar_t c = static_cast<wchar_t>(read16(node.value + i));
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

const Node* child(const Node& node, const wchar_t* key) {
  for (const Node& c : node.children)
    if (c.key == key) return &c;
  return nullptr;
}

std::wstring queried(const wchar_t* subBlock) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(versionBlock().data(), subBlock, &value, &length) || length == 0) return L"(absent)";
  return static_cast<const wchar_t*>(value);
}

const std::map<std::wstring, std::wstring>& expectedStrings() {
  static const std::map<std::wstring, std::wstring> strings = {
      {L"FileDescription", L"kestrovalin tracking-data plugin"},
      {L"FileVersion", widen(KV_VERSION_STRING)},
      {L"LegalCopyright", L"Copyright (c) the kestrovalin authors"},
      {L"OriginalFilename", L"kestrovalin.dll"},
      {L"ProductName", L"kestrovalin"},
      {L"ProductVersion", widen(KV_VERSION_STRING)},
  };
  return strings;
}

TEST(VersionResource, FixedPartCarriesTheProductVersionOfADll) {
  ASSERT_FALSE(versionBlock().empty()) << KV_PLUGIN_PATH << " has no version resource: " << GetLastError();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(versionBlock().data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Two 16-bit parts share a DWORD: version 2.3.4 gives high 0x00020003 and low 0x00040000, with
  // the fourth part 0.
  const DWORD high = (KV_VERSION_MAJOR << 16) | KV_VERSION_MINOR;
  const DWORD low = KV_VERSION_PATCH << 16;
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u) << "no debug, pre-release or private build flag";
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
}

TEST(VersionResource, OneUsEnglishUnicodeTranslation) {
  WORD* pairs = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(versionBlock().data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&pairs),
                             &length));
  // The length is in bytes, so 4 means exactly one pair of language and code page.
  ASSERT_EQ(length, 2 * sizeof(WORD));
  EXPECT_EQ(pairs[0], 0x0409);
  // 1200 is 0x04B0, the second half of the string table key 040904B0; 0x0409 is the first.
  EXPECT_EQ(pairs[1], 1200);
}

TEST(VersionResource, WindowsReadsEveryStringField) {
  for (const auto& [key, value] : expectedStrings())
    EXPECT_EQ(queried((L"\\StringFileInfo\\040904B0\\" + key).c_str()), value) << key;
}

TEST(VersionResource, StringTableHoldsExactlyTheProductFields) {
  ASSERT_FALSE(versionBlock().empty());
  const Node root = parseNode(versionBlock(), 0);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  EXPECT_EQ(root.valueBytes, sizeof(VS_FIXEDFILEINFO));
  const Node* stringInfo = child(root, L"StringFileInfo");
  ASSERT_NE(stringInfo, nullptr);
  ASSERT_EQ(stringInfo->children.size(), 1u) << "one string table";
  const Node& table = stringInfo->children[0];
  EXPECT_EQ(table.key, L"040904B0");

  std::map<std::wstring, std::wstring> strings;
  for (const Node& field : table.children) {
    EXPECT_TRUE(field.text) << "binary value in the string table";
    // emplace refuses a key that is already present, so a duplicate fails here instead of
    // vanishing in the map.
    EXPECT_TRUE(strings.emplace(field.key, textValue(field)).second) << "a field appears twice";
  }
  EXPECT_EQ(strings, expectedStrings());
  EXPECT_NE(child(root, L"VarFileInfo"), nullptr);
  EXPECT_EQ(root.children.size(), 2u) << "only StringFileInfo and VarFileInfo";
}

}  // namespace
