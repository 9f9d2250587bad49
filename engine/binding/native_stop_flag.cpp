/*
 * Shares one integer that the flag either allocated or was lent; a move hands over both the
 * pointer and the duty to free it, leaving the source empty.
 */
#include "engine/binding/native_stop_flag.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

namespace ks {

NativeStopFlag NativeStopFlag::allocate() {
  auto* p = static_cast<int32_t*>(std::calloc(1, sizeof(int32_t)));
  if (p == nullptr) throw std::bad_alloc();
  return NativeStopFlag(p, true);
}

NativeStopFlag NativeStopFlag::wrap(int32_t* pointer) { return NativeStopFlag(pointer, false); }

NativeStopFlag::NativeStopFlag(NativeStopFlag&& other) noexcept
    : pointer_(std::exchange(other.pointer_, nullptr)), owned_(std::exchange(other.owned_, false)) {}

NativeStopFlag& NativeStopFlag::operator=(NativeStopFlag&& other) noexcept {
  if (this != &other) {
    // Frees an owned integer before its pointer is overwritten; without the self-check above, a
    // self-move would lose its own.
    dispose();
    pointer_ = std::exchange(other.pointer_, nullptr);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

void NativeStopFlag::set(int32_t value) {
  // Relaxed order keeps the value whole but orders no other memory, so seeing a stop says nothing
  // about other writes.
  if (pointer_) std::atomic_ref<int32_t>(*pointer_).store(value, std::memory_order_relaxed);
}

int32_t NativeStopFlag::get() const {
  return pointer_ ? std::atomic_ref<int32_t>(*pointer_).load(std::memory_order_relaxed) : 0;
}

void NativeStopFlag::dispose() {
  if (owned_ && pointer_) std::free(pointer_);
  pointer_ = nullptr;
  owned_ = false;
}

}  // namespace ks
