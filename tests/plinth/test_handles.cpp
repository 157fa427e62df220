/*
 * Tests the handle registry reached through Handles(): a registered object gets a positive handle,
 * registering it again returns the same one, Get checks the Qt type (base classes pass) and GetRaw
 * checks the name given for plain objects. Stale, unknown, released and non-positive handles, and
 * wrong types, all throw EPlugin.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "plinth/handles.h"

using namespace plinth;

TEST(Handles, LivingObjectsAreFoundWithTheirType) {
  auto* label = new QLabel("x");
  int32_t h = Handles().Register(label);
  EXPECT_GT(h, 0);
  EXPECT_EQ(Handles().Register(label), h) << "one living object, one handle";
  EXPECT_EQ(Handles().Get<QLabel>(h), label);
  EXPECT_EQ(Handles().Get<QWidget>(h), label) << "a base class is fine";
  EXPECT_THROW(Handles().Get<QTimer>(h), EPlugin) << "a wrong type is refused";
  delete label;
}

TEST(Handles, StaleUnknownAndReleasedHandlesAreRefused) {
  auto* w = new QWidget;
  int32_t h = Handles().Register(w);
  // Deleting the object, with no Release, is enough to make its handle stale.
  delete w;
  EXPECT_FALSE(Handles().IsValid(h));
  EXPECT_THROW(Handles().Get<QWidget>(h), EPlugin);
  EXPECT_THROW(Handles().Get<QWidget>(0), EPlugin);
  EXPECT_THROW(Handles().Get<QWidget>(-5), EPlugin);
  EXPECT_THROW(Handles().Get<QWidget>(h + 100000), EPlugin);

  // A new object at the same address gets a new handle; the old one stays refused.
  auto* again = new QWidget;
  int32_t h2 = Handles().Register(again);
  EXPECT_NE(h2, h);
  EXPECT_THROW(Handles().Get<QWidget>(h), EPlugin);
  Handles().Release(h2);
  EXPECT_THROW(Handles().Get<QWidget>(h2), EPlugin);
  delete again;
}

TEST(Handles, PlainObjectsAreTypedByName) {
  int value = 7;
  int32_t h = Handles().Register(&value, "int");
  EXPECT_EQ(Handles().GetRaw(h, "int"), &value);
  EXPECT_THROW(Handles().GetRaw(h, "method"), EPlugin);
  EXPECT_THROW(Handles().Get<QWidget>(h), EPlugin);
  Handles().Release(h);
  EXPECT_THROW(Handles().GetRaw(h, "int"), EPlugin);
  // Find answers 0 once the address is released, a value Get always refuses.
  EXPECT_EQ(Handles().Find(&value), 0);
}

TEST(Handles, NeverReused) {
  int32_t last = 0;
  for (int i = 0; i < 100; ++i) {
    // Each o dies at the end of its pass, so its address may come back; the handle must still
    // grow.
    QObject o;
    int32_t h = Handles().Register(&o);
    EXPECT_GT(h, last);
    last = h;
  }
}
