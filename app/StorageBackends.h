#pragma once
// The storage backends the program has, handed to the control centre one class per storage type.
namespace tessaly {

class Supervisor;

void registerStorageBackendClasses(Supervisor& supervisor);

} // namespace tessaly
