#pragma once
// The archive classes of the program: every record that session archives hold, registered with the keyed archive
// under its stored class name and superclasses. The program registers them once at start; a test that reads or
// writes sessions calls the same function, so it sees what the program sees.
namespace tessaly {

void registerProgramArchiveClasses();

} // namespace tessaly
