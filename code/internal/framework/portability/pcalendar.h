#pragma once

// Proleptic Gregorian date texts and day numbers for date tokenization.
//
// Layouts: 0 year-month-day, 1 day-month-year, 2 month-day-year. A date text
// on input is exactly 10 characters (4-digit year, 2-digit month and day)
// with '-', '.' or '/' between the groups. Day numbers count from 0600-01-01
// (day 0) and travel as decimal text of up to 7 digits.
//
// Every check fails with -1; outputs are written only on success.

struct stP_DATE_TEXT
{
    char m_szYear[5];
    char m_szMonth[3];
    char m_szDay[3];
};

int P_isLeapYear(unsigned int year);
// Leap years from first to last, both included; 0 when first > last.
unsigned int P_getNumLeapDays(unsigned int first, unsigned int last);
// 28/29 for February, 30 for April, June, September, November, 31 for any
// other month value. 1; -1 for a null output.
int P_getDaysForMonth(unsigned int year, unsigned int month, unsigned int* days);

// Strict parse: year 0000-9999, month 1-12, day within the month.
int P_stringToDate(const char* text, int layout, stP_DATE_TEXT* date);
int P_stringToDateValues(const char* text, int layout, int* year, int* month, int* day);

// 10 characters and a terminator, '-' separated; year 600-3339, month 1-12,
// day 1-31 (not checked against the month); size at least 11.
int P_dateValuesToString(char* out, unsigned int size, int layout, int year, int month, int day);
int P_dateToString(char* out, unsigned int size, int layout, const stP_DATE_TEXT* date);

// Day number of a date of the years 600-8337 into out (8 bytes). The day is
// checked against 1-31 only: a day past the month's end counts on into the
// next month.
int P_dateToDays(const char* text, int layout, char* out);
// Date of a day number into out (12 bytes: day numbers past year 9999 give
// a 5-digit year). Separators '-' in layout 0, '/' in 1 and 2, none at all
// when noSeparator is not 0.
int P_daysToDate(const char* days, int layout, char* out, int noSeparator);

// Day within the year (1 for 1 January) into out (4 bytes).
int P_dateToDaysInYear(const char* text, int layout, char* out);
// The date of a day within the year of the given date, formatted as
// P_dateToString does, into out (11 bytes).
int P_daysInYearToDate(const char* text, const char* dayInYear, int layout, char* out);
