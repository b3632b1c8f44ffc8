#pragma once

#include "CommandOutcome.h"

// Prints an outcome the shell's way or as one JSON object, and answers the exit status.
//
// Text: the result on standard output (one line per list element, "missing value" for none); a
// script error as "error NUMBER: TEXT" (and "from: TEXT") on standard error; anything else as one
// line "kestranectl: MESSAGE" on standard error.
//
// JSON: {"status": "ok"|"failed"|"usage"|"unreachable"|"timeout", "result": VALUE, "error": NUMBER,
// "text": TEXT, "from": TEXT} on standard output, each absent value null.
int report(const CommandOutcome &outcome, bool json);
