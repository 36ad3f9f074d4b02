#include "engine/render/renderer.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "engine/core/log.h"
#include "engine/render/resources.h"
#include "engine/scene/world.h"
#include "engine/ui/image.h"
#include "engine/ui/particles.h"

namespace engine {

namespace {
// The largest texture side asked of any renderer, whatever it allows: a full-screen picture at
// 1440 x 2560 fits.
constexpr int kMaxTextureSide = 4096;
constexpr float kStepsPerOctave = 12;

SDL_Color ToSdl(Color c) {
  auto ch = [](float v) { return static_cast<Uint8>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// Text keeps its rendered textures between frames; rebuilt when what it shows changes.
struct TextCache final : RenderCache {
  ~TextCache() override {
    if (alive && *alive) {
      if (fill) SDL_DestroyTexture(fill);
      if (outline) SDL_DestroyTexture(outline);
    }
  }
  std::shared_ptr<bool> alive;
  SDL_Texture* fill = nullptr;
  SDL_Texture* outline = nullptr;
  std::string text, font;
  int px = 0, wrap_px = 0, outline_px = 0;
  TextAlign align = TextAlign::Center;
  int w = 0, h = 0, ow = 0, oh = 0;
};

SDL_Texture* RenderTextTexture(SDL_Renderer* r, TTF_Font* font, const std::string& s, int wrap,
                               TextAlign align, int* w, int* h) {
  TTF_SetFontWrappedAlign(font, align == TextAlign::Left    ? TTF_WRAPPED_ALIGN_LEFT
                                : align == TextAlign::Right ? TTF_WRAPPED_ALIGN_RIGHT
                                                            : TTF_WRAPPED_ALIGN_CENTER);
  SDL_Surface* surf = TTF_RenderUTF8_Blended_Wrapped(font, s.c_str(), {255, 255, 255, 255},
                                                     static_cast<Uint32>(std::max(0, wrap)));
  if (surf == nullptr) return nullptr;
  SDL_Texture* t = SDL_CreateTextureFromSurface(r, surf);
  *w = surf->w;
  *h = surf->h;
  SDL_FreeSurface(surf);
  if (t != nullptr) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  return t;
}

// True when no pixel of the surface lets what is below show through.
bool SurfaceOpaque(SDL_Surface* s) {
  const SDL_PixelFormat* f = s->format;
  if (f->Amask == 0) return f->BytesPerPixel == 4 || f->BytesPerPixel == 3;
  if (f->BytesPerPixel != 4 || SDL_MUSTLOCK(s)) return false;
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                      static_cast<ptrdiff_t>(y) * s->pitch);
    for (int x = 0; x < s->w; ++x) {
      if ((row[x] & f->Amask) != f->Amask) return false;
    }
  }
  return true;
}

// The colour of every pixel when they are all the same.
std::optional<Uint32> UniformPixel(SDL_Surface* s) {
  if (s->format->BytesPerPixel != 4 || SDL_MUSTLOCK(s) || s->w <= 0 || s->h <= 0) return {};
  const Uint32 first = *static_cast<const Uint32*>(s->pixels);
  for (int y = 0; y < s->h; ++y) {
    const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) +
                                                      static_cast<ptrdiff_t>(y) * s->pitch);
    for (int x = 0; x < s->w; ++x) {
      if (row[x] != first) return {};
    }
  }
  return first;
}

// The four corners of a quad as Quad lays them out form an upright rectangle.
bool Upright(const SDL_Vertex* v) {
  return v[0].position.y == v[1].position.y && v[2].position.y == v[3].position.y &&
         v[0].position.x == v[3].position.x && v[1].position.x == v[2].position.x;
}

// An upright rectangle of one colour: in software, a rectangle fill is several times quicker
// than the triangle filler for the same pixels.
bool PlainRect(const SDL_Vertex* v) {
  auto same = [](const SDL_Color& a, const SDL_Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
  };
  return Upright(v) && same(v[0].color, v[1].color) && same(v[0].color, v[2].color) &&
         same(v[0].color, v[3].color);
}

// Whether [lo, hi] reaches over [from, to] in whole pixels. The software renderer cuts a
// rectangle's corner and size to whole pixels apart, which can lose up to two pixels at the far
// edge unless both are whole already.
bool Spans(float lo, float hi, int from, int to) {
  const bool whole = lo == std::floor(lo) && hi == std::floor(hi);
  return lo <= static_cast<float>(from) && hi >= static_cast<float>(to + (whole ? 0 : 2));
}

bool Contains(const SDL_Vertex* v, const SDL_Rect& r) {
  return Spans(std::min(v[0].position.x, v[1].position.x),
               std::max(v[0].position.x, v[1].position.x), r.x, r.x + r.w) &&
         Spans(std::min(v[0].position.y, v[3].position.y),
               std::max(v[0].position.y, v[3].position.y), r.y, r.y + r.h);
}

bool SameRect(const SDL_Rect& a, const SDL_Rect& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}
}  // namespace

struct Renderer::Frame {
  float scale;  // pixels per canvas unit
  Vec2 origin;  // pixel position of the canvas centre
  Vec2 ToPixels(Vec2 c) const { return {origin.x + c.x * scale, origin.y - c.y * scale}; }
};

Renderer::Renderer(SDL_Renderer* sdl, Resources* resources, std::filesystem::path raster_folder)
    : sdl_(sdl),
      resources_(resources),
      rasters_(resources, std::move(raster_folder)),
      alive_(std::make_shared<bool>(true)) {
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(sdl_, &info) == 0) {
    software_ = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // A renderer with no limit says 0.
    const int most =
        std::min(info.max_texture_width > 0 ? info.max_texture_width : kMaxTextureSide,
                 info.max_texture_height > 0 ? info.max_texture_height : kMaxTextureSide);
    max_side_ = std::min(most, kMaxTextureSide);
  }
}

Renderer::~Renderer() {
  *alive_ = false;
  if (backdrop_ != nullptr) SDL_DestroyTexture(backdrop_);
  for (auto& [k, t] : turned_cache_) SDL_DestroyTexture(t.target);
  for (auto& [k, t] : textures_) SDL_DestroyTexture(t.texture);
  if (overlay_ != nullptr) SDL_DestroyTexture(overlay_);
}

void Renderer::Prepare(const Node* node) {
  if (node == nullptr) return;
  std::erase_if(asked_, [&](const Asked& a) { return a.node == node; });
  asked_.push_back({node, frame_, false, {}});
  prepare_now_ = true;
}

bool Renderer::Prepared(const Node* node) const {
  for (const Asked& a : asked_) {
    if (a.node != node) continue;
    if (!a.walked) return false;
    for (const auto& [picture, w, h] : a.pictures) {
      if (rasters_.Pending(picture, w, h)) return false;
    }
    return true;
  }
  return true;
}

void Renderer::DrawOverlay(const std::string& text) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(sdl_, &w, &h);
  // Readable on a phone-sized window at any resolution.
  const int px = std::max(12, h / 60);
  if (overlay_ == nullptr || text != overlay_text_ || px != overlay_px_) {
    if (overlay_ != nullptr) SDL_DestroyTexture(overlay_);
    overlay_ = nullptr;
    overlay_text_ = text;
    overlay_px_ = px;
    if (TTF_Font* font = fonts_.Get("regular", px); font != nullptr) {
      TTF_SetFontOutline(font, 0);
      overlay_ = RenderTextTexture(sdl_, font, text, 0, TextAlign::Left, &overlay_w_, &overlay_h_);
    }
  }
  if (overlay_ == nullptr) return;
  const int pad = px / 2;
  SDL_Rect box{pad, pad, overlay_w_ + 2 * pad, overlay_h_ + 2 * pad};
  SDL_RenderSetClipRect(sdl_, nullptr);
  SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 176);
  SDL_RenderFillRect(sdl_, &box);
  SDL_Rect dst{2 * pad, 2 * pad, overlay_w_, overlay_h_};
  SDL_SetTextureColorMod(overlay_, 255, 236, 120);
  SDL_RenderCopy(sdl_, overlay_, nullptr, &dst);
}

void Renderer::Draw(const World& world) {
  ++frame_;
  skipped_draws_ = 0;
  const ScreenInfo& screen = world.Screen();
  Frame f{world.CanvasScale(),
          {static_cast<float>(screen.width_px) / 2, static_cast<float>(screen.height_px) / 2}};
  SDL_Color lb = ToSdl(letterbox);
  SDL_RenderSetClipRect(sdl_, nullptr);
  clip_known_ = false;
  SDL_SetRenderDrawColor(sdl_, lb.r, lb.g, lb.b, 255);
  SDL_RenderClear(sdl_);
  // The canvas itself is black; the letterbox bars around it keep the clear colour.
  Vec2 half = World::kCanvasSize * (f.scale / 2);
  SDL_Rect canvas{static_cast<int>(std::lround(f.origin.x - half.x)),
                  static_cast<int>(std::lround(f.origin.y - half.y)),
                  static_cast<int>(std::lround(half.x * 2)),
                  static_cast<int>(std::lround(half.y * 2))};
  clips_.clear();
  clips_.push_back(canvas);
  commands_.clear();
  queued_vertices_.clear();
  queued_indices_.clear();
  const Node* root = world.Root();
  turned_now_.clear();
  sized_now_.clear();
  DrawNode(root, Affine{}, root->size, 1.0f, f);
  turned_before_.swap(turned_now_);
  sized_before_.swap(sized_now_);
  prepare_now_ = false;
  // Asked for long ago, or about nodes gone: forgotten (Prepared says yes then).
  std::erase_if(asked_, [&](const Asked& a) { return frame_ - a.frame > 1200; });
  Submit();
  SDL_RenderSetClipRect(sdl_, nullptr);
  clip_known_ = false;
  if (frame_ % 120 == 0) {
    Evict();
    if (backdrop_ != nullptr && frame_ - backdrop_used_ > 120) {
      SDL_DestroyTexture(backdrop_);
      backdrop_ = nullptr;
      backdrop_signatures_.clear();
    }
    for (auto it = turned_cache_.begin(); it != turned_cache_.end();) {
      if (frame_ - it->second.used > 120) {
        SDL_DestroyTexture(it->second.target);
        it = turned_cache_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void Renderer::SetClip(const SDL_Rect& clip) {
  if (clip_known_ && SameRect(clip, clip_set_)) return;
  SDL_RenderSetClipRect(sdl_, &clip);
  clip_set_ = clip;
  clip_known_ = true;
}

bool Renderer::OutsideClip(const SDL_Vertex* v, int n) const {
  const SDL_Rect& c = clips_.back();
  if (c.w <= 0 || c.h <= 0) return true;
  float x0 = v[0].position.x, x1 = x0, y0 = v[0].position.y, y1 = y0;
  for (int i = 1; i < n; ++i) {
    x0 = std::min(x0, v[i].position.x);
    x1 = std::max(x1, v[i].position.x);
    y0 = std::min(y0, v[i].position.y);
    y1 = std::max(y1, v[i].position.y);
  }
  return x1 <= static_cast<float>(c.x) || y1 <= static_cast<float>(c.y) ||
         x0 >= static_cast<float>(c.x + c.w) || y0 >= static_cast<float>(c.y + c.h);
}

void Renderer::Queue(Command::Kind kind, SDL_Texture* tex, const SDL_Vertex* v, int nv,
                     const int* idx, int ni, bool rough) {
  if (OutsideClip(v, nv)) {
    ++skipped_draws_;
    return;
  }
  Command c;
  c.kind = kind;
  c.texture = tex;
  c.clip = clips_.back();
  c.first_vertex = static_cast<int>(queued_vertices_.size());
  c.vertex_count = nv;
  c.first_index = static_cast<int>(queued_indices_.size());
  c.index_count = ni;
  c.rough = rough;
  if (kind == Command::Kind::kQuad) {
    // An opaque plain fill needs no blending: the same pixels, without reading the target.
    const bool opaque = v[0].color.a == 255 && (tex == nullptr || opaque_.count(tex) > 0);
    if (tex == nullptr && opaque) c.blend = SDL_BLENDMODE_NONE;
    c.covers_canvas =
        opaque && SameRect(c.clip, clips_.front()) && Upright(v) && Contains(v, clips_.front());
  }
  queued_vertices_.insert(queued_vertices_.end(), v, v + nv);
  queued_indices_.insert(queued_indices_.end(), idx, idx + ni);
  commands_.push_back(c);
}

void Renderer::Submit() {
  draw_calls_ = 0;
  backdrop_commands_ = 0;
  // Everything below the last opaque quad over the whole canvas is hidden by it.
  size_t from = commands_.size();
  while (from > 0 && !commands_[from - 1].covers_canvas) --from;
  if (from > 0) {
    skipped_draws_ += from - 1;
    --from;
  }
  size_t kept = 0;
  if (software_ && !exact_ && backdrop_on_) {
    kept = Backdrop(from);
  } else {
    signatures_before_.clear();
  }
  backdrop_commands_ = kept;
  if (kept == 0 && from == 0) FillCanvasBlack();
  DrawRange(from + kept, commands_.size());
}

void Renderer::FillCanvasBlack() {
  SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 255);
  SetClip(clips_.front());
  SDL_RenderFillRect(sdl_, nullptr);
  SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
  ++draw_calls_;
}

uint64_t Renderer::Signature(const Command& c) const {
  if (c.texture != nullptr && !pictures_.contains(c.texture)) return 0;
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](const void* data, size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  };
  const int kind = static_cast<int>(c.kind), blend = static_cast<int>(c.blend);
  const uintptr_t tex = reinterpret_cast<uintptr_t>(c.texture);
  mix(&kind, sizeof kind);
  mix(&tex, sizeof tex);
  mix(&blend, sizeof blend);
  mix(&c.clip, sizeof c.clip);
  mix(&c.rough, sizeof c.rough);
  if (c.kind == Command::Kind::kTurned) {
    mix(&c.src, sizeof c.src);
    mix(&c.dst, sizeof c.dst);
    mix(&c.centre, sizeof c.centre);
    mix(&c.angle, sizeof c.angle);
    mix(&c.color, sizeof c.color);
  } else {
    mix(queued_vertices_.data() + c.first_vertex,
        sizeof(SDL_Vertex) * static_cast<size_t>(c.vertex_count));
    mix(queued_indices_.data() + c.first_index, sizeof(int) * static_cast<size_t>(c.index_count));
  }
  return h == 0 ? 1 : h;
}

size_t Renderer::Backdrop(size_t from) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(sdl_, &w, &h);
  signatures_now_.clear();
  {
    const SDL_Color lb = ToSdl(letterbox);
    const int frame[] = {w, h, lb.r, lb.g, lb.b, from == 0 ? 1 : 0};
    uint64_t first = 0x9e3779b97f4a7c15ull;
    for (int v : frame) first = (first ^ static_cast<uint64_t>(v)) * 0x100000001b3ull;
    signatures_now_.push_back(first);
  }
  for (size_t i = from; i < commands_.size(); ++i) {
    const uint64_t sig = Signature(commands_[i]);
    if (sig == 0) break;
    signatures_now_.push_back(sig);
  }
  // How far this frame begins as the last one did.
  size_t same = 0;
  while (same < signatures_now_.size() && same < signatures_before_.size() &&
         signatures_now_[same] == signatures_before_[same]) {
    ++same;
  }
  signatures_before_.swap(signatures_now_);
  const std::vector<uint64_t>& now = signatures_before_;
  const size_t held = backdrop_signatures_.size();
  const bool holds =
      backdrop_ != nullptr && backdrop_generation_ == pictures_generation_ && backdrop_w_ == w &&
      backdrop_h_ == h && held > 0 && held <= now.size() &&
      std::equal(backdrop_signatures_.begin(), backdrop_signatures_.end(), now.begin());
  // What stayed since last frame is worth a backdrop of its own; a backdrop holding less of it
  // is made again (the wheel stopped, say), one holding more than stayed no longer fits.
  const bool remake = same > kBackdropLeast && (!holds || same > held);
  if (!holds && !remake) return 0;
  if (remake) {
    if (backdrop_ == nullptr || backdrop_w_ != w || backdrop_h_ != h) {
      if (backdrop_ != nullptr) SDL_DestroyTexture(backdrop_);
      backdrop_ = SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
      if (backdrop_ == nullptr) return 0;
      SDL_SetTextureBlendMode(backdrop_, SDL_BLENDMODE_NONE);
      backdrop_w_ = w;
      backdrop_h_ = h;
    }
    SDL_Texture* was = SDL_GetRenderTarget(sdl_);
    if (SDL_SetRenderTarget(sdl_, backdrop_) != 0) {
      backdrop_signatures_.clear();
      return 0;
    }
    // As Draw began the frame: the letterbox colour, then the canvas.
    SDL_RenderSetClipRect(sdl_, nullptr);
    clip_known_ = false;
    const SDL_Color lb = ToSdl(letterbox);
    SDL_SetRenderDrawColor(sdl_, lb.r, lb.g, lb.b, 255);
    SDL_RenderClear(sdl_);
    if (from == 0) FillCanvasBlack();
    DrawRange(from, from + same - 1);
    SDL_RenderFlush(sdl_);
    SDL_SetRenderTarget(sdl_, was);
    clip_known_ = false;
    backdrop_signatures_.assign(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(same));
    backdrop_generation_ = pictures_generation_;
  }
  SDL_RenderSetClipRect(sdl_, nullptr);
  clip_known_ = false;
  SDL_RenderCopy(sdl_, backdrop_, nullptr, nullptr);
  ++draw_calls_;
  backdrop_used_ = frame_;
  return backdrop_signatures_.size() - 1;
}

void Renderer::DrawRange(size_t a, size_t b) {
  const Command* open = nullptr;  // the quad run being gathered
  auto flush = [&] {
    if (open == nullptr) return;
    SetClip(open->clip);
    if (open->texture == nullptr && open->blend != SDL_BLENDMODE_BLEND) {
      SDL_SetRenderDrawBlendMode(sdl_, open->blend);
    }
    Sample(open->texture, open->rough);
    SDL_RenderGeometry(sdl_, open->texture, batch_vertices_.data(),
                       static_cast<int>(batch_vertices_.size()), batch_indices_.data(),
                       static_cast<int>(batch_indices_.size()));
    if (open->texture == nullptr && open->blend != SDL_BLENDMODE_BLEND) {
      SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
    }
    ++draw_calls_;
    batch_vertices_.clear();
    batch_indices_.clear();
    open = nullptr;
  };
  auto add = [&](const Command& c) {
    const int base = static_cast<int>(batch_vertices_.size());
    batch_vertices_.insert(batch_vertices_.end(), queued_vertices_.begin() + c.first_vertex,
                           queued_vertices_.begin() + c.first_vertex + c.vertex_count);
    for (int i = 0; i < c.index_count; ++i) {
      batch_indices_.push_back(base + queued_indices_[static_cast<size_t>(c.first_index + i)]);
    }
  };
  for (size_t i = a; i < b; ++i) {
    const Command& c = commands_[i];
    if (software_ && c.kind == Command::Kind::kQuad && c.texture == nullptr &&
        PlainRect(queued_vertices_.data() + c.first_vertex)) {
      flush();
      Fill(c);
      ++draw_calls_;
      continue;
    }
    if (c.kind == Command::Kind::kQuad) {
      const bool joins = open != nullptr && open->texture == c.texture && open->blend == c.blend &&
                         open->rough == c.rough && SameRect(open->clip, c.clip);
      if (!joins) flush();
      if (open == nullptr) open = &c;
      add(c);
      continue;
    }
    flush();
    SetClip(c.clip);
    if (c.kind == Command::Kind::kTurned) {
      if (software_ && !exact_ && !c.rough && DrawTurnedAtRest(c)) {
        ++draw_calls_;
        continue;
      }
      SDL_SetTextureColorMod(c.texture, c.color.r, c.color.g, c.color.b);
      SDL_SetTextureAlphaMod(c.texture, c.color.a);
      Sample(c.texture, c.rough);
      SDL_RenderCopyExF(sdl_, c.texture, &c.src, &c.dst, c.angle, &c.centre, SDL_FLIP_NONE);
      SDL_SetTextureColorMod(c.texture, 255, 255, 255);
      SDL_SetTextureAlphaMod(c.texture, 255);
    } else {
      Sample(c.texture, c.rough);
      SDL_RenderGeometry(sdl_, c.texture, queued_vertices_.data() + c.first_vertex, c.vertex_count,
                         queued_indices_.data() + c.first_index, c.index_count);
    }
    ++draw_calls_;
  }
  flush();
}

void Renderer::Fill(const Command& c) {
  const SDL_Vertex* v = queued_vertices_.data() + c.first_vertex;
  // The pixels whose centres fall inside, as the triangle filler would pick them.
  const long x0 = std::lround(std::min(v[0].position.x, v[1].position.x));
  const long x1 = std::lround(std::max(v[0].position.x, v[1].position.x));
  const long y0 = std::lround(std::min(v[0].position.y, v[3].position.y));
  const long y1 = std::lround(std::max(v[0].position.y, v[3].position.y));
  if (x1 <= x0 || y1 <= y0) return;
  const SDL_Rect r{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
                   static_cast<int>(y1 - y0)};
  SetClip(c.clip);
  SDL_SetRenderDrawBlendMode(sdl_, c.blend);
  SDL_SetRenderDrawColor(sdl_, v[0].color.r, v[0].color.g, v[0].color.b, v[0].color.a);
  SDL_RenderFillRect(sdl_, &r);
  SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
}

bool Renderer::DrawTurnedAtRest(const Command& c) {
  auto same = [](const SDL_FRect& a, const SDL_FRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
  };
  // Pictures only: a text's texture goes with its text, and another could take its address.
  if (!pictures_.contains(c.texture)) return false;
  Turned& t = turned_cache_[c.texture];
  const bool fresh = t.target != nullptr && SameRect(t.src, c.src) && same(t.dst, c.dst) &&
                     t.centre.x == c.centre.x && t.centre.y == c.centre.y && t.angle == c.angle;
  if (!fresh) {
    // Where the turned rectangle falls, in whole pixels with one spare all round.
    const double rad = c.angle * 3.14159265358979323846 / 180.0;
    const double cs = std::cos(rad), sn = std::sin(rad);
    const double px = c.dst.x + c.centre.x, py = c.dst.y + c.centre.y;
    double x0 = 1e30, x1 = -1e30, y0 = 1e30, y1 = -1e30;
    for (int i = 0; i < 4; ++i) {
      const double qx = c.dst.x + ((i & 1) != 0 ? c.dst.w : 0) - px;
      const double qy = c.dst.y + ((i & 2) != 0 ? c.dst.h : 0) - py;
      const double sx = px + cs * qx - sn * qy, sy = py + sn * qx + cs * qy;
      x0 = std::min(x0, sx);
      x1 = std::max(x1, sx);
      y0 = std::min(y0, sy);
      y1 = std::max(y1, sy);
    }
    const SDL_Rect out{static_cast<int>(std::floor(x0)) - 1, static_cast<int>(std::floor(y0)) - 1,
                       static_cast<int>(std::ceil(x1) - std::floor(x0)) + 2,
                       static_cast<int>(std::ceil(y1) - std::floor(y0)) + 2};
    if (out.w <= 0 || out.h <= 0 || out.w > max_side_ || out.h > max_side_) return false;
    if (t.target == nullptr || t.out.w != out.w || t.out.h != out.h) {
      if (t.target != nullptr) SDL_DestroyTexture(t.target);
      t.target =
          SDL_CreateTexture(sdl_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, out.w, out.h);
      if (t.target == nullptr) {
        turned_cache_.erase(c.texture);
        return false;
      }
      SDL_SetTextureBlendMode(t.target, SDL_BLENDMODE_BLEND);
    }
    // Turned once, filtered, with its own colours and coverage: the colour and fade of the
    // draw go on when it is copied out.
    SDL_Texture* was = SDL_GetRenderTarget(sdl_);
    if (SDL_SetRenderTarget(sdl_, t.target) != 0) {
      SDL_DestroyTexture(t.target);
      turned_cache_.erase(c.texture);
      return false;
    }
    SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(sdl_, 0, 0, 0, 0);
    SDL_RenderClear(sdl_);
    SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
    SDL_GetTextureBlendMode(c.texture, &mode);
    SDL_SetTextureBlendMode(c.texture, SDL_BLENDMODE_NONE);
    Sample(c.texture, false);
    const SDL_FRect at{c.dst.x - static_cast<float>(out.x), c.dst.y - static_cast<float>(out.y),
                       c.dst.w, c.dst.h};
    SDL_RenderCopyExF(sdl_, c.texture, &c.src, &at, c.angle, &c.centre, SDL_FLIP_NONE);
    SDL_RenderFlush(sdl_);
    SDL_SetTextureBlendMode(c.texture, mode);
    SDL_SetRenderTarget(sdl_, was);
    SDL_SetRenderDrawBlendMode(sdl_, SDL_BLENDMODE_BLEND);
    clip_known_ = false;
    SetClip(c.clip);
    t.src = c.src;
    t.dst = c.dst;
    t.centre = c.centre;
    t.angle = c.angle;
    t.out = out;
  }
  t.used = frame_;
  SDL_SetTextureColorMod(t.target, c.color.r, c.color.g, c.color.b);
  SDL_SetTextureAlphaMod(t.target, c.color.a);
  SDL_RenderCopy(sdl_, t.target, nullptr, &t.out);
  return true;
}

void Renderer::DrawNode(const Node* n, const Affine& parent, Vec2 parent_size, float parent_alpha,
                        Frame& f) {
  if (n->IsDestroyed()) return;
  int asked = -1;
  if (!asked_.empty() && collecting_ < 0) {
    for (size_t i = 0; i < asked_.size(); ++i) {
      if (asked_[i].node == n) asked = static_cast<int>(i);
    }
  }
  if (asked >= 0) {
    // Walked for pictures to make, or drawn as it is: either way it has been looked at.
    if (!preparing_ && n->ActiveSelf() && parent_alpha * n->alpha > 0.001f) {
      asked_[static_cast<size_t>(asked)].walked = true;
    } else if (preparing_) {
      // What this walk finds is what the node needs now; the last walk's list goes.
      asked_[static_cast<size_t>(asked)].pictures.clear();
      collecting_ = asked;
      DrawNode(n, parent, parent_size, parent_alpha, f);
      collecting_ = -1;
      asked_[static_cast<size_t>(asked)].walked = true;
      return;
    }
  }
  float alpha = preparing_ ? 1.0f : parent_alpha * n->alpha;
  if (!n->ActiveSelf() || alpha <= 0.001f) {
    // Hidden now, likely shown soon: its pictures are made off the main thread meanwhile.
    if (!preparing_ && (frame_ % kPrepareEvery == 1 || prepare_now_)) {
      preparing_ = true;
      prepared_texts_ = 0;
      upload_bytes_left_ = kPrepareUploadBytes;
      DrawNode(n, parent, parent_size, 1.0f, f);
      preparing_ = false;
    }
    if (!preparing_) return;
  }
  // The same layout rule as Node::LocalTransform, with the parent's size handed down.
  Vec2 size = Mul(n->anchor_max - n->anchor_min, parent_size) + n->size;
  Affine m;
  if (n->Parent() == nullptr) {
    m = Affine::Trs(n->position, n->rotation, n->scale);
    size = n->size;
  } else {
    Vec2 porigin = Mul(n->Parent()->pivot, parent_size) * -1.0f;
    Vec2 amin = porigin + Mul(n->anchor_min, parent_size);
    Vec2 amax = porigin + Mul(n->anchor_max, parent_size);
    Vec2 ref = amin + Mul(amax - amin, n->pivot);
    m = parent * Affine::Trs(ref + n->position, n->rotation, n->scale);
  }

  bool clipped = false;
  for (size_t i = 0; i < n->ComponentCount(); ++i) {
    const Component* c = n->ComponentAt(i);
    if (!c->IsAlive() || !c->Enabled()) continue;
    if (auto* img = dynamic_cast<const Image*>(c)) {
      if (!preparing_ || img->picture != kNoPicture) DrawImage(*img, m, size, n->pivot, alpha, f);
    } else if (auto* txt = dynamic_cast<const Text*>(c)) {
      // Texts are made here on the main thread: a few each walk, so no frame waits long.
      if (preparing_ && prepared_texts_ >= kPrepareTexts) continue;
      DrawText(*txt, m, size, n->pivot, alpha, f);
    } else if (dynamic_cast<const RectMask*>(c) != nullptr && !clipped) {
      // Walking hidden nodes too: what the mask hides is not made ahead.
      Vec2 lo{-size.x * n->pivot.x, -size.y * n->pivot.y};
      Vec2 pts[4] = {f.ToPixels(m.Apply(lo)), f.ToPixels(m.Apply({lo.x + size.x, lo.y})),
                     f.ToPixels(m.Apply({lo.x, lo.y + size.y})), f.ToPixels(m.Apply(lo + size))};
      float x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
      for (Vec2 p : pts) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
      }
      SDL_Rect want{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                    static_cast<int>(std::ceil(x1 - x0)), static_cast<int>(std::ceil(y1 - y0))};
      SDL_Rect inter;
      if (!SDL_IntersectRect(&want, &clips_.back(), &inter)) inter = {0, 0, 0, 0};
      clips_.push_back(inter);
      clipped = true;
    } else if (preparing_) {
      continue;
    } else if (auto* pe = dynamic_cast<const ParticleEmitter*>(c)) {
      DrawParticles(*pe, m, alpha, f);
    }
  }
  for (size_t i = 0; i < n->ChildCount(); ++i) DrawNode(n->Child(i), m, size, alpha, f);
  if (clipped) clips_.pop_back();
}

void Renderer::Quad(SDL_Texture* tex, const Affine& m, Rect r, float u0, float v0, float u1,
                    float v1, Color c, Frame& f) {
  const bool turned = (std::abs(m.b) > 1e-4f || std::abs(m.c) > 1e-4f);
  if (tex != nullptr && !turned) {
    if (auto u = uniform_.find(tex); u != uniform_.end()) {
      const Color& k = u->second;
      c = Color{c.r * k.r, c.g * k.g, c.b * k.b, c.a * k.a};
      tex = nullptr;
    }
  }
  SDL_Color col = ToSdl(c);
  auto vert = [&](float x, float y, float u, float v) {
    Vec2 p = f.ToPixels(m.Apply({x, y}));
    return SDL_Vertex{{p.x, p.y}, col, {u, v}};
  };
  // Texture v runs downwards while local y runs upwards.
  SDL_Vertex v[4] = {vert(r.x, r.y + r.h, u0, v0), vert(r.x + r.w, r.y + r.h, u1, v0),
                     vert(r.x + r.w, r.y, u1, v1), vert(r.x, r.y, u0, v1)};
  static const int kIdx[6] = {0, 1, 2, 0, 2, 3};
  if (!turned) {
    // Turned by less than a ten-thousandth (a tween ending on 0): upright, so it never meets
    // SDL's software triangle filler below, which crashes on it at the screen's edges.
    const float top = (v[0].position.y + v[1].position.y) / 2;
    const float bottom = (v[2].position.y + v[3].position.y) / 2;
    const float left = (v[0].position.x + v[3].position.x) / 2;
    const float right = (v[1].position.x + v[2].position.x) / 2;
    v[0].position = {left, top};
    v[1].position = {right, top};
    v[2].position = {right, bottom};
    v[3].position = {left, bottom};
  }
  // A turned picture goes through the renderer's rotated copy: SDL's software triangle filler
  // crashes on blended, rotated triangles that reach past the target's edges.
  const bool rigid = std::abs(m.a - m.d) < 1e-4f && std::abs(m.b + m.c) < 1e-4f && m.a * m.d > 0;
  if (tex != nullptr && turned && rigid && u1 > u0 && v1 > v0) {
    int tw = 0, th = 0;
    SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
    SDL_Rect src{static_cast<int>(std::lround(u0 * static_cast<float>(tw))),
                 static_cast<int>(std::lround(v0 * static_cast<float>(th))),
                 static_cast<int>(std::lround((u1 - u0) * static_cast<float>(tw))),
                 static_cast<int>(std::lround((v1 - v0) * static_cast<float>(th)))};
    const SDL_FPoint a = v[0].position, b = v[1].position, d = v[3].position;
    float w = std::hypot(b.x - a.x, b.y - a.y);
    float h = std::hypot(d.x - a.x, d.y - a.y);
    float cx = (v[0].position.x + v[2].position.x) / 2,
          cy = (v[0].position.y + v[2].position.y) / 2;
    SDL_FRect dst{cx - w / 2, cy - h / 2, w, h};
    double angle = std::atan2(b.y - a.y, b.x - a.x) * 180.0 / 3.14159265358979323846;
    if (OutsideClip(v, 4)) {
      ++skipped_draws_;
      return;
    }
    // Turning, moving or changing size since last frame (or just come): in motion.
    auto before = turned_before_.find(tex);
    const Pose pose{angle, cx, cy, w, h};
    const bool moving = before == turned_before_.end() || !(before->second == pose);
    turned_now_.emplace(tex, pose);
    Command turn;
    turn.rough = software_ && !exact_ &&
                 (moving || Rough(tex, w / static_cast<float>(std::max(1, src.w)),
                                  h / static_cast<float>(std::max(1, src.h))));
    turn.kind = Command::Kind::kTurned;
    turn.texture = tex;
    turn.clip = clips_.back();
    turn.src = src;
    turn.dst = dst;
    turn.centre = {w / 2, h / 2};
    turn.angle = angle;
    turn.color = col;
    if (cut_turned_) CutTurnedToClip(turn);
    commands_.push_back(turn);
    return;
  }
  bool rough = false;
  if (tex != nullptr && Upright(v)) {
    if (software_ && u1 != u0 && v1 != v0) {
      int tw = 0, th = 0;
      SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
      const float dw = std::abs(v[1].position.x - v[0].position.x);
      const float dh = std::abs(v[3].position.y - v[0].position.y);
      // Drawn at this size last frame too, or growing or shrinking.
      const uint64_t sized = (reinterpret_cast<uintptr_t>(tex) * 0x9E3779B97F4A7C15ull) ^
                             (static_cast<uint64_t>(std::lround(dw)) << 32) ^
                             static_cast<uint64_t>(std::lround(dh));
      sized_now_.insert(sized);
      const bool scaled = std::lround(dw) != std::lround(std::abs(u1 - u0) * tw) ||
                          std::lround(dh) != std::lround(std::abs(v1 - v0) * th);
      rough = !exact_ && ((scaled && !sized_before_.contains(sized)) ||
                          Rough(tex, dw / (std::abs(u1 - u0) * tw), dh / (std::abs(v1 - v0) * th)));
    }
    CutToClip(v);
  }
  Queue(Command::Kind::kQuad, tex, v, 4, kIdx, 6, rough);
}

bool Renderer::Rough(SDL_Texture* tex, float scale_x, float scale_y) const {
  if (!software_ || exact_ || tex == nullptr) return false;
  auto far = [](float s) { return !(s <= kRoughScale && s >= 1 / kRoughScale); };
  return far(scale_x) || far(scale_y);
}

void Renderer::Sample(SDL_Texture* tex, bool rough) {
  if (!software_ || tex == nullptr) return;
  const SDL_ScaleMode want = rough ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
  SDL_ScaleMode now = SDL_ScaleModeLinear;
  if (SDL_GetTextureScaleMode(tex, &now) == 0 && now == want) return;
  SDL_RenderFlush(sdl_);
  SDL_SetTextureScaleMode(tex, want);
}

void Renderer::CutToClip(SDL_Vertex* v) const {
  // A picture zoomed far past its clip (a transition, a scaled-up layer) would have the
  // software renderer scale and blend every pixel of it, seen or not: hand it only the part
  // inside the clip, its texture coordinates cut to match.
  const SDL_Rect& c = clips_.back();
  const float cx0 = static_cast<float>(c.x), cx1 = static_cast<float>(c.x + c.w);
  const float cy0 = static_cast<float>(c.y), cy1 = static_cast<float>(c.y + c.h);
  const float x0 = std::min(v[0].position.x, v[1].position.x);
  const float x1 = std::max(v[0].position.x, v[1].position.x);
  const float y0 = std::min(v[0].position.y, v[3].position.y);
  const float y1 = std::max(v[0].position.y, v[3].position.y);
  const float seen = std::max(0.0f, std::min(x1, cx1) - std::max(x0, cx0)) *
                     std::max(0.0f, std::min(y1, cy1) - std::max(y0, cy0));
  if (seen <= 0 || (x1 - x0) * (y1 - y0) < kCutShare * seen) return;
  const float dx = v[1].position.x - v[0].position.x, dy = v[3].position.y - v[0].position.y;
  if (dx == 0 || dy == 0) return;
  const float du = (v[1].tex_coord.x - v[0].tex_coord.x) / dx;
  const float dv = (v[3].tex_coord.y - v[0].tex_coord.y) / dy;
  for (int i = 0; i < 4; ++i) {
    const float x = std::clamp(v[i].position.x, cx0, cx1);
    const float y = std::clamp(v[i].position.y, cy0, cy1);
    v[i].tex_coord.x += (x - v[i].position.x) * du;
    v[i].tex_coord.y += (y - v[i].position.y) * dv;
    v[i].position = {x, y};
  }
}

void Renderer::CutTurnedToClip(Command& turn) const {
  // SDL's software renderer scales the whole source to the destination's size, turns all of
  // it and only then clips: a transition's clouds zoomed past the screen are turned whole.
  // Keep the part of the picture under the clip, turned about the same point.
  const SDL_Rect& c = clips_.back();
  const SDL_FRect& d = turn.dst;
  if (turn.src.w <= 0 || turn.src.h <= 0 || d.w <= 0 || d.h <= 0) return;
  const double rad = turn.angle * 3.14159265358979323846 / 180.0;
  const auto cs = static_cast<float>(std::cos(rad)), sn = static_cast<float>(std::sin(rad));
  const float cx = d.x + d.w / 2, cy = d.y + d.h / 2;
  // The clip's corners in the picture's own upright frame, about its centre.
  float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
  for (int i = 0; i < 4; ++i) {
    const float qx = static_cast<float>((i & 1) != 0 ? c.x + c.w : c.x) - cx;
    const float qy = static_cast<float>((i & 2) != 0 ? c.y + c.h : c.y) - cy;
    const float px = cs * qx + sn * qy, py = -sn * qx + cs * qy;
    x0 = std::min(x0, px);
    x1 = std::max(x1, px);
    y0 = std::min(y0, py);
    y1 = std::max(y1, py);
  }
  x0 = std::max(x0, -d.w / 2);
  x1 = std::min(x1, d.w / 2);
  y0 = std::max(y0, -d.h / 2);
  y1 = std::min(y1, d.h / 2);
  if (x1 <= x0 || y1 <= y0 || d.w * d.h < kCutShare * (x1 - x0) * (y1 - y0)) return;
  // In whole source pixels, a pixel spare on each side for the filtering.
  const float kx = static_cast<float>(turn.src.w) / d.w, ky = static_cast<float>(turn.src.h) / d.h;
  const int sx0 = std::max(0, static_cast<int>(std::floor((x0 + d.w / 2) * kx)) - 1);
  const int sx1 = std::min(turn.src.w, static_cast<int>(std::ceil((x1 + d.w / 2) * kx)) + 1);
  const int sy0 = std::max(0, static_cast<int>(std::floor((y0 + d.h / 2) * ky)) - 1);
  const int sy1 = std::min(turn.src.h, static_cast<int>(std::ceil((y1 + d.h / 2) * ky)) + 1);
  if (sx1 <= sx0 || sy1 <= sy0) return;
  const float lx = static_cast<float>(sx0) / kx - d.w / 2,
              ly = static_cast<float>(sy0) / ky - d.h / 2;
  turn.dst = {cx + lx, cy + ly, static_cast<float>(sx1 - sx0) / kx,
              static_cast<float>(sy1 - sy0) / ky};
  turn.centre = {-lx, -ly};
  turn.src = {turn.src.x + sx0, turn.src.y + sy0, sx1 - sx0, sy1 - sy0};
}

SDL_Texture* Renderer::PictureTexture(int32_t picture, float pixels_per_unit) {
  if (resources_ == nullptr) return nullptr;
  Vec2 natural = resources_->NaturalSize(picture);
  bool svg = resources_->IsSvg(picture);
  // SVG is rasterised at the shown size, in steps of a twelfth of an octave (6%) so a pulsing
  // button does not make a new texture every frame, yet is never scaled down by much (the
  // software renderer samples without filtering).
  int step = 0;
  if (svg) {
    float s = std::max(pixels_per_unit, 1.0f / 64);
    step = static_cast<int>(std::ceil(std::log2(s) * kStepsPerOctave));
    float cap = static_cast<float>(max_side_) / std::max(natural.x, natural.y);
    step = std::min(step, static_cast<int>(std::floor(std::log2(cap) * kStepsPerOctave)));
  }
  uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(picture)) << 32) |
                 static_cast<uint32_t>(step + 1024);
  if (auto it = textures_.find(key); it != textures_.end()) {
    if (preparing_) return nullptr;
    it->second.last_used = frame_;
    return it->second.texture;
  }
  SDL_Surface* surf = nullptr;
  if (svg) {
    float s = std::exp2(static_cast<float>(step) / kStepsPerOctave);
    int w = std::max(1, static_cast<int>(std::lround(natural.x * s)));
    int h = std::max(1, static_cast<int>(std::lround(natural.y * s)));
    if (preparing_) {
      // Made by the worker already: its texture too, a few megabytes a walk, so the frame
      // that first shows it only draws.
      const int64_t bytes = int64_t{w} * h * 4;
      if (bytes <= upload_bytes_left_ && rasters_.Ready(picture, w, h)) {
        if (SDL_Surface* made = rasters_.Get(picture, w, h).release()) {
          upload_bytes_left_ -= bytes;
          Upload(key, made);
          return nullptr;
        }
      }
      rasters_.Prefetch(picture, w, h);
      if (collecting_ >= 0)
        asked_[static_cast<size_t>(collecting_)].pictures.emplace_back(picture, w, h);
      return nullptr;
    }
    // A picture growing or shrinking asks for a new size every few frames. Held at a size near
    // this one, it is drawn from that, a little scaled; once it stays at this size the worker
    // makes it, and it is drawn from the near one until then. Sizes passed on the way are never
    // made. A screenshot always gets the exact size.
    if (!exact_) {
      if (SDL_Texture* near = NearSize(picture, step, natural)) {
        Settling& settle = settling_[picture];
        if (settle.step != step) settle = {step, frame_};
        const bool steady = frame_ - settle.since >= kSettleFrames;
        if (steady) rasters_.Prefetch(picture, w, h);
        if (!steady || rasters_.Pending(picture, w, h)) return near;
      }
    }
    surf = rasters_.Get(picture, w, h).release();
  } else {
    if (preparing_) return nullptr;
    const std::string& bytes = resources_->PictureBytes(picture);
    surf = IMG_Load_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1);
  }
  if (surf == nullptr) {
    log::Warn("cannot draw picture {}: {}", resources_->PictureName(picture), IMG_GetError());
    textures_[key] = {nullptr, frame_};
    return nullptr;
  }
  return Upload(key, surf);
}

SDL_Texture* Renderer::Upload(uint64_t key, SDL_Surface* surf) {
  // One colour all over: a pixel of it does, drawn as a plain fill.
  const std::optional<Uint32> uniform = UniformPixel(surf);
  SDL_Surface* one = nullptr;
  if (uniform && (surf->w > 1 || surf->h > 1)) {
    one = SDL_CreateRGBSurfaceWithFormat(0, 1, 1, 32, surf->format->format);
    if (one != nullptr) *static_cast<Uint32*>(one->pixels) = *uniform;
  }
  SDL_Texture* t = SDL_CreateTextureFromSurface(sdl_, one != nullptr ? one : surf);
  ++made_.textures;
  if (t != nullptr && SurfaceOpaque(surf)) opaque_.insert(t);
  if (t != nullptr) pictures_.insert(t);
  if (t != nullptr && uniform) {
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_GetRGBA(*uniform, surf->format, &r, &g, &b, &a);
    uniform_[t] = Color{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
  if (one != nullptr) SDL_FreeSurface(one);
  SDL_FreeSurface(surf);
  if (t != nullptr) SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
  textures_[key] = {t, frame_};
  return t;
}

SDL_Texture* Renderer::NearSize(int32_t picture, int step, Vec2 natural) {
  auto held = [&](int at) -> SDL_Texture* {
    uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(picture)) << 32) |
                   static_cast<uint32_t>(at + 1024);
    auto it = textures_.find(key);
    if (it != textures_.end()) {
      if (it->second.texture == nullptr) return nullptr;
      it->second.last_used = frame_;
      return it->second.texture;
    }
    // Made ahead by the worker at that size (a hidden picture, say) but not drawn yet.
    float s = std::exp2(static_cast<float>(at) / kStepsPerOctave);
    int w = std::max(1, static_cast<int>(std::lround(natural.x * s)));
    int h = std::max(1, static_cast<int>(std::lround(natural.y * s)));
    // Or made before and put away on disk: read back, a few milliseconds.
    if (!rasters_.Ready(picture, w, h) && !rasters_.OnDisk(picture, w, h)) return nullptr;
    SDL_Surface* surf = rasters_.Get(picture, w, h).release();
    return surf != nullptr ? Upload(key, surf) : nullptr;
  };
  // Larger first: scaled down it keeps its detail.
  for (int d = 1; d <= kNearSteps; ++d) {
    if (SDL_Texture* t = held(step + d)) return t;
  }
  for (int d = 1; d <= kNearSteps; ++d) {
    if (SDL_Texture* t = held(step - d)) return t;
  }
  return nullptr;
}

void Renderer::Evict() {
  if (textures_.size() < 256) return;
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (frame_ - it->second.last_used > 600) {
      if (it->second.texture) {
        opaque_.erase(it->second.texture);
        uniform_.erase(it->second.texture);
        pictures_.erase(it->second.texture);
        if (auto t = turned_cache_.find(it->second.texture); t != turned_cache_.end()) {
          SDL_DestroyTexture(t->second.target);
          turned_cache_.erase(t);
        }
        SDL_DestroyTexture(it->second.texture);
        ++pictures_generation_;
      }
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

void Renderer::DrawImage(const Image& img, const Affine& m, Vec2 size, Vec2 pivot, float alpha,
                         Frame& f) {
  Color c = img.color;
  c.a *= alpha;
  if (c.a <= 0.001f || size.x == 0 || size.y == 0) return;
  Rect r{-size.x * pivot.x, -size.y * pivot.y, size.x, size.y};
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  SDL_Texture* tex = nullptr;
  if (img.picture != kNoPicture) {
    Vec2 nat = resources_ != nullptr ? resources_->NaturalSize(img.picture) : Vec2{};
    if (nat.x > 0 && nat.y > 0) {
      float aspect = nat.x / nat.y;
      float box = r.w / r.h;
      if (img.fit == Image::Fit::Contain) {
        if (box > aspect) {
          float w = r.h * aspect;
          r.x += (r.w - w) / 2;
          r.w = w;
        } else {
          float h = r.w / aspect;
          r.y += (r.h - h) / 2;
          r.h = h;
        }
      } else if (img.fit == Image::Fit::Cover) {
        if (box > aspect) {
          float vis = aspect / box;  // share of the texture's height shown
          v0 = (1 - vis) / 2;
          v1 = 1 - v0;
        } else {
          float vis = box / aspect;
          u0 = (1 - vis) / 2;
          u1 = 1 - u0;
        }
      }
      // Nothing of it falls inside its mask (a part of the map scrolled away): the quad would
      // be left out, so its picture is neither made nor asked for. One only off the canvas is
      // still made: a pop-up waiting off screen slides in.
      SDL_Vertex corners[4]{};
      const Vec2 at[4] = {{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}};
      for (int i = 0; i < 4; ++i) {
        const Vec2 p = f.ToPixels(m.Apply(at[i]));
        corners[i].position = {p.x, p.y};
      }
      if (clips_.size() > 1 && img.fill_method != Image::FillMethod::Radial &&
          OutsideClip(corners, 4)) {
        if (!preparing_) ++skipped_draws_;
        return;
      }
      Vec2 axis = m.AxisScale();
      float ppu = std::max(r.w * axis.x / (nat.x * (u1 - u0)), r.h * axis.y / (nat.y * (v1 - v0))) *
                  f.scale;
      tex = PictureTexture(img.picture, ppu);
      if (tex == nullptr) return;
    }
  }
  if (preparing_) return;  // a hidden node's pictures were only asked for
  if (img.flip_x) std::swap(u0, u1);
  float amount = std::clamp(img.fill_amount, 0.0f, 1.0f);
  switch (img.fill_method) {
    case Image::FillMethod::None: break;
    case Image::FillMethod::Horizontal:
      r.w *= amount;
      u1 = u0 + (u1 - u0) * amount;
      break;
    case Image::FillMethod::Vertical:
      r.h *= amount;
      v0 = v1 - (v1 - v0) * amount;
      break;
    case Image::FillMethod::Radial: {
      if (amount <= 0) return;
      if (amount >= 1) break;
      // A fan from the centre, clockwise from the top, clipped to the rectangle.
      SDL_Color col = ToSdl(c);
      Vec2 centre = r.Center();
      auto vertex = [&](Vec2 p) {
        float u = u0 + (p.x - r.x) / r.w * (u1 - u0);
        float v = v0 + (r.y + r.h - p.y) / r.h * (v1 - v0);
        Vec2 px = f.ToPixels(m.Apply(p));
        return SDL_Vertex{{px.x, px.y}, col, {u, v}};
      };
      vertices_.clear();
      indices_.clear();
      vertices_.push_back(vertex(centre));
      const int kSteps = 48;
      int steps = std::max(1, static_cast<int>(std::ceil(kSteps * amount)));
      for (int i = 0; i <= steps; ++i) {
        float ang = amount * 2 * kPi * static_cast<float>(i) / static_cast<float>(steps);
        Vec2 dir{std::sin(ang), std::cos(ang)};
        float tx = dir.x != 0 ? (r.w / 2) / std::abs(dir.x) : 1e9f;
        float ty = dir.y != 0 ? (r.h / 2) / std::abs(dir.y) : 1e9f;
        vertices_.push_back(vertex(centre + dir * std::min(tx, ty)));
        if (i > 0) {
          indices_.push_back(0);
          indices_.push_back(i);
          indices_.push_back(i + 1);
        }
      }
      Queue(Command::Kind::kGeometry, tex, vertices_.data(), static_cast<int>(vertices_.size()),
            indices_.data(), static_cast<int>(indices_.size()));
      return;
    }
  }
  if (r.w <= 0 || r.h <= 0) return;
  Quad(tex, m, r, u0, v0, u1, v1, c, f);
}

void Renderer::DrawText(const Text& text, const Affine& m, Vec2 size, Vec2 pivot, float alpha,
                        Frame& f) {
  if (text.text.empty() || text.font_size <= 0) return;
  Color c = text.color;
  c.a *= alpha;
  if (c.a <= 0.001f) return;
  Vec2 axis = m.AxisScale();
  float want_px = text.font_size * axis.y * f.scale;
  if (want_px < 2) return;
  auto* cache = dynamic_cast<TextCache*>(text.cache.get());
  // Re-render only when the shown size drifts by more than a tenth: scale pulses stay cheap.
  int px = static_cast<int>(std::lround(want_px));
  bool size_ok = cache != nullptr && std::abs(cache->px - want_px) <= 0.1f * want_px;
  if (size_ok) px = cache->px;
  int wrap_px = text.wrap ? static_cast<int>(size.x / text.font_size * static_cast<float>(px)) : 0;
  int outline_px = text.outline > 0
                       ? std::max(1, static_cast<int>(std::lround(text.outline / text.font_size *
                                                                  static_cast<float>(px))))
                       : 0;
  if (cache == nullptr || !size_ok || cache->text != text.text || cache->font != text.font ||
      cache->wrap_px != wrap_px || cache->outline_px != outline_px || cache->align != text.align) {
    TTF_Font* font = fonts_.Get(text.font, px);
    if (font == nullptr) return;
    auto fresh = std::make_unique<TextCache>();
    ++made_.texts;
    fresh->alive = alive_;
    fresh->text = text.text;
    fresh->font = text.font;
    fresh->px = px;
    fresh->wrap_px = wrap_px;
    fresh->outline_px = outline_px;
    fresh->align = text.align;
    TTF_SetFontOutline(font, 0);
    fresh->fill =
        RenderTextTexture(sdl_, font, text.text, wrap_px, text.align, &fresh->w, &fresh->h);
    if (outline_px > 0) {
      TTF_SetFontOutline(font, outline_px);
      fresh->outline =
          RenderTextTexture(sdl_, font, text.text, wrap_px, text.align, &fresh->ow, &fresh->oh);
      TTF_SetFontOutline(font, 0);
    }
    cache = fresh.get();
    // The cache is drawing state, not game state: the const Text keeps it for next frame.
    const_cast<Text&>(text).cache = std::move(fresh);
    if (preparing_) ++prepared_texts_;
  }
  if (preparing_) return;  // a hidden text is only made ahead
  if (cache->fill == nullptr) return;
  float units_per_px = text.font_size / static_cast<float>(cache->px);
  float w = static_cast<float>(cache->w) * units_per_px;
  float h = static_cast<float>(cache->h) * units_per_px;
  float k = 1;
  if (text.shrink_to_fit) {
    if (w > size.x && size.x > 0) k = size.x / w;
    if (h * k > size.y && size.y > 0) k = size.y / h;
  }
  w *= k;
  h *= k;
  Rect box{-size.x * pivot.x, -size.y * pivot.y, size.x, size.y};
  float x = text.align == TextAlign::Left    ? box.x
            : text.align == TextAlign::Right ? box.x + box.w - w
                                             : box.x + (box.w - w) / 2;
  float y = text.valign == TextVAlign::Top      ? box.y + box.h - h
            : text.valign == TextVAlign::Bottom ? box.y
                                                : box.y + (box.h - h) / 2;
  if (text.shadow_color.a > 0) {
    Color sc = text.shadow_color;
    sc.a *= alpha;
    float d = text.font_size * 0.06f;
    Quad(cache->fill, m, {x + d, y - d, w, h}, 0, 0, 1, 1, sc, f);
  }
  if (cache->outline != nullptr) {
    Color oc = text.outline_color;
    oc.a *= alpha;
    float ow = static_cast<float>(cache->ow) * units_per_px * k;
    float oh = static_cast<float>(cache->oh) * units_per_px * k;
    Quad(cache->outline, m, {x - (ow - w) / 2, y - (oh - h) / 2, ow, oh}, 0, 0, 1, 1, oc, f);
  }
  Quad(cache->fill, m, {x, y, w, h}, 0, 0, 1, 1, c, f);
}

void Renderer::DrawParticles(const ParticleEmitter& e, const Affine& m, float alpha, Frame& f) {
  const auto& s = e.settings;
  for (const Particle& p : e.Particles()) {
    if (!p.alive || p.size <= 0) continue;
    Color c = Lerp(s.color_start, s.color_end, p.age / p.life);
    c.a *= alpha;
    Affine pm = m * Affine::Trs(p.position, p.rotation, {1, 1});
    SDL_Texture* tex = nullptr;
    if (s.picture != kNoPicture) {
      tex = PictureTexture(s.picture, p.size * m.AxisScale().x * f.scale /
                                          std::max(1.0f, resources_->NaturalSize(s.picture).x));
      if (tex == nullptr) continue;
    }
    Quad(tex, pm, {-p.size / 2, -p.size / 2, p.size, p.size}, 0, 0, 1, 1, c, f);
  }
}

}  // namespace engine
