#pragma once
// A flat, open-addressed table of board positions for the solver. A position is known by a
// 128-bit hash of its compact key (see solve.cpp): two positions with one hash are as likely as
// a cosmic ray, and storing the hash alone keeps an entry at 24 bytes, so ten million positions
// fit in a quarter of a gigabyte and a lookup touches one cache line.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace tools {

struct StateHash {
  uint64_t a = 0;
  uint64_t b = 0;
  bool operator==(const StateHash&) const = default;
};

// Two independent 64-bit hashes over the key's bytes, eight at a time (multiply and shift, as the
// common fast non-cryptographic hashes do). Neither may be 0 in `a`: 0 marks an empty slot.
inline StateHash HashKey(std::string_view key) {
  auto mix = [](uint64_t x, uint64_t m) {
    x *= m;
    return x ^ (x >> 29);
  };
  uint64_t h1 = 0x243f6a8885a308d3ULL ^ key.size();
  uint64_t h2 = 0x13198a2e03707344ULL + key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, key.data() + i, 8);
    h1 = mix(h1 ^ w, 0xa0761d6478bd642fULL);
    h2 = mix(h2 + w, 0xe7037ed1a0b428dbULL);
  }
  uint64_t w = 0;
  std::memcpy(&w, key.data() + i, key.size() - i);
  h1 = mix(h1 ^ w ^ 0x8ebc6af09c88c6e3ULL, 0xa0761d6478bd642fULL);
  h2 = mix(h2 + w + 0x589965cc75374cc3ULL, 0xe7037ed1a0b428dbULL);
  h1 = mix(h1, 0x1d8e4e27c47d124fULL);
  h2 = mix(h2, 0x9e3779b97f4a7c15ULL);
  return {h1 == 0 ? 1 : h1, h2};
}

// What the search has learnt of a position: no win within `failedWithin` moves, a sure win
// within `wonWithin` moves.
struct StateFacts {
  int8_t failedWithin = 0;
  int8_t wonWithin = 127;
};

class StateTable {
 public:
  explicit StateTable(size_t expected = 1 << 16) { Reset(expected); }

  void Reset(size_t expected) {
    size_t n = 16;
    while (n < expected * 2) n <<= 1;
    slots_.assign(n, Slot{});
    size_ = 0;
  }

  // The facts of a position, added blank when it is new. The reference holds until the next
  // call that adds a position.
  StateFacts& At(const StateHash& h) {
    if ((size_ + 1) * 10 > slots_.size() * 7) Grow();
    Slot* s = Probe(h);
    if (s->hash.a == 0) {
      s->hash = h;
      ++size_;
    }
    return s->facts;
  }
  const StateFacts* Find(const StateHash& h) const {
    const Slot* s = const_cast<StateTable*>(this)->Probe(h);
    return s->hash.a == 0 ? nullptr : &s->facts;
  }
  size_t size() const { return size_; }

 private:
  struct Slot {
    StateHash hash;
    StateFacts facts;
  };

  Slot* Probe(const StateHash& h) {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h.b & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
      if (s.hash.a == 0 || s.hash == h) return &s;
    }
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    for (const Slot& s : old) {
      if (s.hash.a != 0) *Probe(s.hash) = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace tools
