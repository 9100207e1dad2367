#pragma once
// Registration of the built-in backends (called once by the factory table).
namespace zarn::media {

void RegisterFileBackends();
void RegisterAlsaBackend();

}  // namespace zarn::media
