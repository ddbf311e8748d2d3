// A canvas that draws nothing and paints every layer straight through: for paints a test runs only
// for their side effects, and as the base of canvases that record one kind of call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/editor/Canvas.h"

namespace qrv::test {

class NullCanvas : public Canvas {
public:
    void fill(const Path&, const Brush&) override {}
    void stroke(const Path&, const Pen&) override {}
    void fillRect(const RectF&, const Brush&) override {}
    void fillEllipse(const RectF&, const Brush&) override {}
    void strokeEllipse(const RectF&, const Pen&) override {}
    void strokeArc(const RectF&, float, float, const Pen&) override {}
    void line(float, float, float, float, const Pen&) override {}
    void text(const std::string&, const RectF&, const TextStyle&) override {}
    void save() override {}
    void restore() override {}
    void clip(const RectF&) override {}
    void layer(std::uint64_t, const RectF&, const std::function<void(Canvas&)>& paint) override { paint(*this); }
};

}  // namespace qrv::test
