// The output library's resources: the process's standard output, which every converter of
// a run writes to.
#pragma once

// True when standard output is open and can take the response; each true result wants one
// freeResource().
bool loadResource();

// Flushes standard output and releases one loadResource().
void freeResource();
