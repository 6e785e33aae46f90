// Sleeping, the local clock and a cheap seed source.
#pragma once

#include <cstdint>

namespace platform {

void SleepMs(uint32_t milliseconds);

struct LocalTime {
  int weekday;  // 0 = Sunday
  int month;    // 1 to 12
  int day;      // 1 to 31
  int hour;     // 0 to 23
  int minute;
  int second;
  int year;  // four digits
};

LocalTime LocalNow();

// The low 32 bits of the processor's time-stamp counter (a steady clock where there is none).
uint32_t TimeStampLow32();

}  // namespace platform
