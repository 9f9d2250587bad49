// The 32-bit integer in native memory through which native loops and probe threads learn that a stop
// was requested (0 run, 1 stop). Written and read whole, as one atomic value, without a lock.
#pragma once

#include <cstdint>

namespace ks {

class NativeStopFlag {
 public:
  // Four zero-filled bytes of native memory, freed by dispose().
  static NativeStopFlag allocate();
  // An integer that another part of the program owns; never freed here.
  static NativeStopFlag wrap(int32_t* pointer);

  NativeStopFlag(NativeStopFlag&& other) noexcept;
  NativeStopFlag& operator=(NativeStopFlag&& other) noexcept;
  NativeStopFlag(const NativeStopFlag&) = delete;
  NativeStopFlag& operator=(const NativeStopFlag&) = delete;
  ~NativeStopFlag() { dispose(); }

  int32_t* pointer() const { return pointer_; }
  bool owned() const { return owned_; }

  void set(int32_t value);
  int32_t get() const;

  // Frees the integer when owned; afterwards the flag holds no integer. Safe to call again.
  void dispose();

 private:
  NativeStopFlag(int32_t* pointer, bool owned) : pointer_(pointer), owned_(owned) {}
  int32_t* pointer_;
  bool owned_;
};

}  // namespace ks
