// Test-only views into the console library. Production code never includes this header.
#pragma once

namespace dursavel_test {

enum class HtmlClass { Table, Checkbox, RadioButton, Link, Hidden };

// How many objects of the class its destructor has run for, in this process.
unsigned long DestroyedCount(HtmlClass cls);

} // namespace dursavel_test
