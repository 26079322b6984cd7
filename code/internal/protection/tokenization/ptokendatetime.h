#pragma once

#include "zavcallrecords.h"
#include "preturninfo.h"
#include "ptokentypes.h"

// Dates are tokenized as day numbers since 0600-01-01 so that a token is a
// date again; the ten dates skipped in October 1582 are written with the
// year 3338. Date-time values may keep the year or the month in the clear,
// tokenize the time of day and move tokens into a range no real value uses
// (distinguishable dates, 1,825,000 days on).

// Range rules shared by dates and date-times: 1, or -1 "Invalid date format"
// (code 44).
int P_tokenCheckDateRange(unsigned char direction, int year, int month, int day, int distinguishableDate,
                          int dateInClear, stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);

// One date value (types 5, 6, 10) through the element's rounds; out gets a
// date of the same form. Codes 21, 22, 23, 44 and the tokenizer's.
int P_tokenCodebookTokenizationDate(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                    const unsigned char* inputSet, const stTOKEN_CODEBOOK_SET* codebooks,
                                    const unsigned char* value, unsigned int length, stTOKEN_BUFFER* out,
                                    stP_RETURNINFO* info, stZAV_ACTION_RESULT* result);

// One date-time value (terminated text) into out, of the value's length.
int P_tokenCodebookTokenizationDateTime(unsigned char direction, const stTOKENELEMENT_PROPERTIES* properties,
                                        const unsigned char* inputSet, const unsigned char* outputSet,
                                        const stTOKEN_CODEBOOK_SET* codebooks, const char* value,
                                        stTOKEN_BUFFER* out, stP_RETURNINFO* info,
                                        stZAV_ACTION_RESULT* result);
