#pragma once

// The application's stored preferences: typed values (text, integer, boolean)
// under a key, for the current user. On Linux they live in "preferences.json"
// in the brand folder, one JSON object.
//
// Threads: any; calls are serialized by one process-wide lock. Setters write
// the file at once (mode 0600, replaced atomically); a failed write is
// logged and retried by QRLSynchronizePreferences.

#include <Poco/Dynamic/Var.h>

#include <cstdint>
#include <string>

namespace qrl::platform {

// Absent key: the default. Wrong type: logged, the default.
std::string QRLGetPreferencesStringValue(const std::string& key, const std::string& default_value);
int32_t QRLGetPreferencesIntValue(const std::string& key, int32_t default_value);
// A boolean; a number is true exactly when it is 1; a string is true for "1",
// "true" or "yes" in any letter case.
bool QRLGetPreferencesBooleanValue(const std::string& key, bool default_value);

// Stores text, integers and booleans; other values are stored as their text.
void QRLSetPreferencesValue(const std::string& key, const Poco::Dynamic::Var& value);
void QRLSetPreferencesStringValue(const std::string& key, const std::string& value);
void QRLSetPreferencesIntValue(const std::string& key, int32_t value);
void QRLSetPreferencesBooleanValue(const std::string& key, bool value);

// Writes pending changes, then reads the file again (changes made by another
// process become visible). False, with "CFPreferencesSynchronize failed"
// logged, when the file cannot be written or read.
bool QRLSynchronizePreferences();

// The file the preferences live in.
std::string preferences_path();

}  // namespace qrl::platform
