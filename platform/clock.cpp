/*
 * Thin wrappers over the standard clock: a blocking sleep, the local calendar time in everyday
 * numbering, and a cheap 32-bit counter reading.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>
#include <thread>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace platform {

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LocalTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // struct tm counts months from 0 and years from 1900, hence the +1 and +1900.
  return LocalTime{tm.tm_wday, tm.tm_mon + 1, tm.tm_mday,       tm.tm_hour,
                   tm.tm_min,  tm.tm_sec,     tm.tm_year + 1900};
}

uint32_t TimeStampLow32() {
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint32_t>(__rdtsc());
#else
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

}  // namespace platform
