#pragma once
#include "plinth/bson.h"
#include "plinth/document.h"
#include "plinth/errors.h"
#include "plinth/files.h"
#include "plinth/handles.h"
#include "plinth/plugin.h"
#include "plinth/skin.h"
