// A listing of packets as a report warning shows it: the first few entries
// in full, and how many in all. Memory is bounded by the limit, never by the
// number of packets counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrovalin::report {

class PacketList {
 public:
  struct Entry {
    std::uint64_t index = 0;
    double x = 0.0;  // on the report's time axis
    std::string text;
  };

  explicit PacketList(std::size_t limit = 20) : limit_(limit) {}

  // Whether add() keeps the text of the next entry; callers build the text
  // only when it does.
  bool keepsNext() const noexcept { return entries_.size() < limit_; }
  void add(std::uint64_t index, double x, std::string text) {
    ++total_;
    if (entries_.size() < limit_) entries_.push_back({index, x, std::move(text)});
  }
  void count() noexcept { ++total_; }
  // Counts one entry, and keeps it with the text `makeText()` returns when
  // keepsNext(); `makeText` is called only then.
  template <class MakeText>
  void note(std::uint64_t index, double x, MakeText&& makeText) {
    if (keepsNext())
      add(index, x, makeText());
    else
      count();
  }

  std::uint64_t total() const noexcept { return total_; }
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  std::size_t limit_;
  std::uint64_t total_ = 0;
  std::vector<Entry> entries_;
};

// How a listing names a packet: "packet 12", with " at 0.240000 s" (x in
// seconds since the first packet) on a time axis.
std::string packetLabel(std::uint64_t index, double x, bool timeAxis);

}  // namespace kestrovalin::report
