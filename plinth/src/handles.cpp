/*
 * Keeps a process-wide table of int32 handles, so callers hold numbers instead of pointers and
 * each use is checked. Every entry stores the raw address and a type name: the class name for a
 * QObject, together with its tracked object, or the name the caller gives. byObject_ maps an
 * address to its latest handle, so registering the same live object again returns the same number.
 * entries_ keeps every handle until Release. All access goes through one mutex, and lookups throw
 * EPlugin for unknown, released, vanished or mistyped handles.
 */
#include "plinth/handles.h"

namespace plinth {

int32_t THandles::Register(QObject* object) {
  // Null gets 0, the same value Find returns for nothing.
  if (!object) return 0;
  std::lock_guard lock(mutex_);
  if (auto it = byObject_.find(object); it != byObject_.end()) {
    auto e = entries_.find(it->second);
    // The same address may belong to a newer object once the old one is gone.
    if (e != entries_.end() && e->second.isQObject && e->second.object == object) return it->second;
  }
  // A new handle repoints byObject_, while an older entry for the address stays in entries_ until
  // released.
  int32_t handle = next_++;
  Entry entry;
  entry.raw = object;
  entry.type = object->metaObject()->className();
  entry.object = object;
  entry.isQObject = true;
  entries_.emplace(handle, std::move(entry));
  byObject_[object] = handle;
  return handle;
}

int32_t THandles::Register(void* object, const std::string& type) {
  if (!object) return 0;
  std::lock_guard lock(mutex_);
  if (auto it = byObject_.find(object); it != byObject_.end()) {
    auto e = entries_.find(it->second);
    // The same address under another type name gets its own handle.
    if (e != entries_.end() && !e->second.isQObject && e->second.type == type) return it->second;
  }
  int32_t handle = next_++;
  Entry entry;
  entry.raw = object;
  entry.type = type;
  entries_.emplace(handle, std::move(entry));
  byObject_[object] = handle;
  return handle;
}

void THandles::Release(int32_t handle) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  auto b = byObject_.find(it->second.raw);
  // The address map is cleared only while it still points at this handle, so releasing a stale
  // handle keeps a newer registration findable.
  if (b != byObject_.end() && b->second == handle) byObject_.erase(b);
  entries_.erase(it);
}

void THandles::Refuse(int32_t handle, const char* what) const {
  throw EPlugin("无效的" + std::string(what) + "句柄(" + std::to_string(handle) + ")",
                "THandles.Get(AHandle: Integer)");
}

QObject* THandles::GetObject(int32_t handle, const char* className, const char* what) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || !it->second.isQObject) Refuse(handle, what);
  QObject* o = it->second.object.data();
  // inherits follows the meta-object chain, so a subclass object passes for its base class.
  if (!o || !o->inherits(className)) Refuse(handle, what);
  return o;
}

void* THandles::GetRaw(int32_t handle, const std::string& type, const char* what) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.isQObject || it->second.type != type) Refuse(handle, what);
  return it->second.raw;
}

bool THandles::IsValid(int32_t handle) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return false;
  // Raw entries count as valid until released; QObject entries only while their object still
  // exists.
  return !it->second.isQObject || !it->second.object.isNull();
}

int32_t THandles::Find(const void* object) const {
  std::lock_guard lock(mutex_);
  auto it = byObject_.find(object);
  if (it == byObject_.end()) return 0;
  auto e = entries_.find(it->second);
  if (e == entries_.end() || (e->second.isQObject && e->second.object.isNull())) return 0;
  return it->second;
}

THandles& Handles() {
  // Created on first call, one per process.
  static THandles handles;
  return handles;
}

}  // namespace plinth
