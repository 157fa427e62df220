// Object references that cross requests and scripts as 32-bit integers.
//
// Every handle is positive and never reused within a run. A handle is looked up with
// the type the caller expects; a stale, unknown or wrong-typed handle raises EPlugin
// instead of touching memory. Qt objects are watched: once destroyed, their handle is
// stale.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <mutex>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "plinth/errors.h"
#include "plinth/export.h"

namespace plinth {

class PLINTH_API THandles {
 public:
  // A Qt object; the same living object always gets the same handle.
  int32_t Register(QObject* object);
  // Any other object, tagged with its type name; the owner releases the handle before
  // freeing the object.
  int32_t Register(void* object, const std::string& type);
  void Release(int32_t handle);

  // The object behind a handle when it is a living QObject of class T; EPlugin otherwise.
  template <class T>
  T* Get(int32_t handle, const char* what = "对象") {
    QObject* o = GetObject(handle, T::staticMetaObject.className(), what);
    T* t = qobject_cast<T*>(o);
    if (!t) Refuse(handle, what);
    return t;
  }
  // The object behind a non-Qt handle registered with exactly this type name.
  void* GetRaw(int32_t handle, const std::string& type, const char* what = "对象");
  bool IsValid(int32_t handle) const;
  // The handle of a registered living object, 0 when it has none.
  int32_t Find(const void* object) const;

 private:
  QObject* GetObject(int32_t handle, const char* className, const char* what);
  [[noreturn]] void Refuse(int32_t handle, const char* what) const;

  struct Entry {
    void* raw = nullptr;
    std::string type;
    QPointer<QObject> object;
    bool isQObject = false;
  };
  mutable std::mutex mutex_;
  std::unordered_map<int32_t, Entry> entries_;
  std::unordered_map<const void*, int32_t> byObject_;
  int32_t next_ = 1;
};

// The process-wide registry.
PLINTH_API THandles& Handles();

}  // namespace plinth
