/*
 * Parses hex colours, composes and inverts affine transforms, and maps progress to eased values.
 * Malformed colour text reads as white and a singular matrix inverts to all zeros. ApplyEase
 * clamps its input to 0..1, though the Back and Elastic curves can return values outside that
 * range.
 */
#include "engine/core/math.h"

#include <cstring>

namespace engine {

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Color Color::Hex(const char* text) {
  if (text == nullptr || text[0] != '#') return White();
  size_t n = std::strlen(text + 1);
  if (n != 6 && n != 8) return White();
  float channels[4] = {1, 1, 1, 1};
  for (size_t i = 0; i < n / 2; ++i) {
    int hi = HexDigit(text[1 + i * 2]);
    int lo = HexDigit(text[2 + i * 2]);
    if (hi < 0 || lo < 0) return White();
    channels[i] = static_cast<float>(hi * 16 + lo) / 255.0f;
  }
  return {channels[0], channels[1], channels[2], channels[3]};
}

Affine Affine::Trs(Vec2 t, float degrees, Vec2 s) {
  Affine m = degrees == 0.0f ? Affine{} : Rotate(degrees);
  // Scaling the columns equals Rotate * Scale, so the scale acts along the axes before they are
  // turned.
  m.a *= s.x;
  m.b *= s.x;
  m.c *= s.y;
  m.d *= s.y;
  m.tx = t.x;
  m.ty = t.y;
  return m;
}

Affine Affine::Inverse() const {
  float det = Determinant();
  if (det == 0.0f) return {0, 0, 0, 0, 0, 0};
  float inv = 1.0f / det;
  Affine r{d * inv, -b * inv, -c * inv, a * inv, 0, 0};
  // Chosen so the inverse sends (tx, ty) back to the origin: a uniform scale of 2 with tx = 6
  // gives r.a = 0.5 and r.tx = -3.
  r.tx = -(r.a * tx + r.c * ty);
  r.ty = -(r.b * tx + r.d * ty);
  return r;
}

float ApplyEase(Ease ease, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  switch (ease) {
    case Ease::Linear: return t;
    case Ease::InQuad: return t * t;
    case Ease::OutQuad: return 1 - (1 - t) * (1 - t);
    case Ease::InOutQuad: return t < 0.5f ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
    case Ease::OutBack: {
      const float c1 = 1.70158f, c3 = c1 + 1;
      float u = t - 1;
      return 1 + c3 * u * u * u + c1 * u * u;
    }
    case Ease::InBack: {
      const float c1 = 1.70158f, c3 = c1 + 1;
      return c3 * t * t * t - c1 * t * t;
    }
    case Ease::OutElastic: {
      // At t = 1 the formula gives about 1.0005, so the ends are returned exactly.
      if (t == 0 || t == 1) return t;
      return std::pow(2.0f, -10 * t) * std::sin((t * 10 - 0.75f) * (2 * kPi / 3)) + 1;
    }
    case Ease::OutBounce: {
      const float n1 = 7.5625f, d1 = 2.75f;
      if (t < 1 / d1) return n1 * t * t;
      if (t < 2 / d1) {
        // Centres the parabola on this bounce's low point. At t = 1 / 2.75 the shifted t is -0.5 /
        // 2.75, giving 0.25 + 0.75 = 1, where the previous arc ended.
        t -= 1.5f / d1;
        return n1 * t * t + 0.75f;
      }
      if (t < 2.5f / d1) {
        t -= 2.25f / d1;
        return n1 * t * t + 0.9375f;
      }
      t -= 2.625f / d1;
      return n1 * t * t + 0.984375f;
    }
    case Ease::Step: return t < 1 ? 0.0f : 1.0f;
  }
  return t;
}

}  // namespace engine
