#include "wlan/supplicant/cert/object_model.h"

void ybAddGuardRecord(kglException& exception, const char* file, uint32_t line) {
  if (exception.LevelCount() < kglException::kLastLevel) {
    exception.SetLevelCount(exception.LevelCount() + 1);
    exception.Trail(exception.LevelCount()).Set(file, line, kybGuardRecordMessage);
  } else {
    exception.Trail(kglException::kLastLevel).Set(file, line, kybGuardLevelsExceeded);
  }
}
