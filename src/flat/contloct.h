// Continuous local time: local time that never runs backwards.
//
// When daylight-saving time ends, a stretch of local time (the shift, usually
// an hour) occurs twice. Its "double interval" runs from (switch moment -
// shift) to (switch moment + shift), the switch moment being the first second
// of standard time. While continuous local time is on, local time runs at
// half speed through the double interval, showing the repeated stretch once.
// The mode comes from abSet_contloctime, else from the profile parameter
// "zdate/DSTswitch_contloctime" through the getter of ContLoct_Init ("off"
// switches it off), else it is on.
//
// localtime_cont, ctime_cont and mktime_cont keep process-wide results and
// caches and are not thread-safe; the _r forms are.
#ifndef FLAT_CONTLOCT_H
#define FLAT_CONTLOCT_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const char* (*ContLoctParamGetter)(const char* name);

// Mode undecided again; installs the getter (or none).
void ContLoct_Init(ContLoctParamGetter getter);
// Null or "on": on; "off": off; 0. Any other value (compared exactly): 1.
int abSet_contloctime(const char* name, const char* value);
int abTest_contloctime(const char* name, const char* value);  // 0

// 1 when t lies in a double interval [*start, *end), 0 when not, -1 when a
// local-time conversion fails.
int IsDoubleInterval_GetInterval(time_t t, time_t* start, time_t* end);
int IsDoubleInterval(time_t t);

// Null with errno ERANGE when the time cannot be converted.
struct tm* localtime_cont(const time_t* t);
struct tm* localtime_cont_r(const time_t* t, struct tm* result);
char* ctime_cont(const time_t* t);
char* ctime_cont_r(const time_t* t, char* buffer);  // 26 characters
// The calendar time of a continuous local time; *tm is normalised as by
// mktime. 0 when the time cannot be converted.
time_t mktime_cont(struct tm* tm);

#ifdef __cplusplus
}
#endif

#endif
