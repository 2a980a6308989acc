// The memo's document, as the window layer names its parts.
#pragma once

#include "run/SpanSource.h"
#include "text/LineStore.h"
#include "text/UndoHistory.h"

namespace window {

using text::ByteOfUtf16;
using text::IsUtf8Continuation;
using text::LineStore;
using text::LineText;
using text::TextPos;
using text::Utf16Units;

}  // namespace window
