#pragma once

#include <QString>

// The client's diagnostics carry "[tag] source:line" in front; they go to Qt's debug output.
namespace CloudLog {
QString prefix(const char *tag, const char *source, int line);
}

#define CLOUD_MAIN_PREFIX CloudLog::prefix("MAIN", "src\\main", __LINE__)
#define CLOUD_WINDOW_PREFIX CloudLog::prefix("MAIN_WINDOW", "src\\CloudMainWindow", __LINE__)
