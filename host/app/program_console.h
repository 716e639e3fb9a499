// The console panelhost writes to and reads from, as the program starts.
#pragma once

namespace panelhost {

// On Windows: the console shows and takes UTF-8, the text panelhost writes (the program runs
// in the UTF-8 code page by its manifest); its code pages as they were come back at exit, as
// the console may be that of a Command Prompt. Elsewhere nothing.
void useUtf8Console();

// Whether the console is the program's own: Windows made it for panelhost alone, as when it
// is started from Explorer, and closes it as the program ends. Never on POSIX.
bool consoleIsOwn();

}  // namespace panelhost
