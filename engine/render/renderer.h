#pragma once
// Draws the scene tree with an SDL renderer: a window's, or a software renderer on a surface
// for the headless backend. Drawing only reads the tree; it never changes game state.

#include <SDL.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/math.h"
#include "engine/render/fonts.h"
#include "engine/render/raster_cache.h"
#include "engine/scene/world.h"

namespace engine {

class Resources;
class Image;
class Text;
class ParticleEmitter;

class Renderer final : public PicturePreparer {
 public:
  // `raster_folder`: where rasterised pictures are kept between runs (none when empty).
  Renderer(SDL_Renderer* sdl, Resources* resources, std::filesystem::path raster_folder = {});
  ~Renderer() override;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Clears to the letterbox colour and draws the whole tree (does not present).
  void Draw(const World& world);

  size_t CachedTextures() const { return textures_.size(); }
  // What drawing made since the last call; the frame figures count it.
  struct Made {
    int textures = 0;  // picture textures
    int texts = 0;     // texts rendered (fill and outline count once)
  };
  Made TakeMade() { return std::exchange(made_, {}); }
  // The development overlay: lines of `text` in a box at the window's top left, over the
  // tree. Its own text texture is not counted in Made.
  void DrawOverlay(const std::string& text);
  // Last frame: draw calls handed to SDL, and queued draws left out because something opaque
  // covered them or they fell outside their clip.
  size_t DrawCalls() const { return draw_calls_; }
  size_t SkippedDraws() const { return skipped_draws_; }
  // Last frame: the queued draws that came from the backdrop (software only; see Backdrop()).
  size_t BackdropDraws() const { return backdrop_commands_; }
  // Every picture at exactly its shown size this frame, none drawn from a near size while its
  // own is made: for screenshots.
  void SetExact(bool exact) { exact_ = exact; }
  // Frames a picture stays at a new size, drawn from a near one, before that size is made.
  static constexpr uint64_t kSettleFrames = 3;
  // The next frame walks the hidden nodes for pictures to make; Prepared(node) once the ones
  // under `node` are made.
  void Prepare(const Node* node) override;
  bool Prepared(const Node* node) const override;
  // Turned pictures reaching far past their clip are handed to SDL cut down to it (on unless a
  // test compares with the whole picture).
  void SetCutTurned(bool cut) { cut_turned_ = cut; }
  // The software backdrop (see Backdrop()): on unless a test counts draw calls without it.
  void SetBackdrop(bool on) { backdrop_on_ = on; }
  FontLibrary& Fonts() { return fonts_; }
  RasterCache& Rasters() { return rasters_; }
  Color letterbox = Color::Hex("#120e1c");

 private:
  struct CachedTexture {
    SDL_Texture* texture = nullptr;
    uint64_t last_used = 0;
  };
  struct Frame;
  // One queued draw. A frame is queued first and handed to SDL at the end, so whatever an
  // opaque full-canvas quad covers is never drawn, and neighbouring quads that share a texture,
  // clip and blend go to SDL as one call.
  struct Command {
    enum class Kind { kQuad, kGeometry, kTurned } kind = Kind::kQuad;
    SDL_Texture* texture = nullptr;
    SDL_BlendMode blend = SDL_BLENDMODE_BLEND;  // untextured only; a texture keeps its own
    SDL_Rect clip{};
    int first_vertex = 0, vertex_count = 0, first_index = 0, index_count = 0;
    // kTurned: the rotated copy.
    SDL_Rect src{};
    SDL_FRect dst{};
    SDL_FPoint centre{};  // what it turns about, from dst's corner
    double angle = 0;
    SDL_Color color{};
    bool covers_canvas = false;
    bool rough = false;  // sampled without filtering: see Rough()
  };

  void DrawNode(const Node* node, const Affine& parent, Vec2 parent_size, float parent_alpha,
                Frame& f);
  void DrawImage(const Image& img, const Affine& m, Vec2 size, Vec2 pivot, float alpha, Frame& f);
  void DrawText(const Text& text, const Affine& m, Vec2 size, Vec2 pivot, float alpha, Frame& f);
  void DrawParticles(const ParticleEmitter& e, const Affine& m, float alpha, Frame& f);
  // A textured (or plain) quad of local rectangle r with uv rectangle [u0,v0]-[u1,v1].
  void Quad(SDL_Texture* tex, const Affine& m, Rect r, float u0, float v0, float u1, float v1,
            Color c, Frame& f);
  // Cuts an upright quad reaching far past the clip down to the clip.
  void CutToClip(SDL_Vertex* v) const;
  // The same for a turned copy of src to dst (turned about its centre): the part of the
  // picture that can fall inside the clip.
  void CutTurnedToClip(Command& turn) const;
  static constexpr float kCutShare = 1.5f;  // cut when it is this many times what is seen
  // Queues triangles (indices relative to `v`), unless they all fall outside the clip.
  void Queue(Command::Kind kind, SDL_Texture* tex, const SDL_Vertex* v, int nv, const int* idx,
             int ni, bool rough = false);
  bool OutsideClip(const SDL_Vertex* v, int n) const;
  // Software only: a picture in motion (turning, or shown far from its texture's size while it
  // grows or shrinks) is sampled without filtering. SDL's software renderer filters by
  // stretching into a temporary copy first, and turns a filtered picture pixel by pixel; at
  // 1080 x 1920 either can take a whole frame. A picture at rest keeps its filtering, and a
  // screenshot frame filters everything.
  bool Rough(SDL_Texture* tex, float scale_x, float scale_y) const;
  static constexpr float kRoughScale = 1.25f;  // this much larger or smaller than its texture
  // Sets the texture's sampling for the next draw of it; SDL reads it when it runs the draw, so
  // what it holds queued goes first.
  void Sample(SDL_Texture* tex, bool rough);
  // Software only: an untextured upright quad of one colour, as a rectangle fill.
  void Fill(const Command& c);
  void Submit();
  // Hands commands_[a, b) to SDL, neighbouring quads that can go together as one call.
  void DrawRange(size_t a, size_t b);
  // The black canvas, when nothing opaque covers it.
  void FillCanvasBlack();
  // Software only: the bottom of the frame that stayed the same as last frame (the map under a
  // pop-up, say) is drawn once into a texture of the screen's size and copied from there while
  // it stays. Draws that backdrop when it holds the first of the commands from `from` on, and
  // says how many of them it stands for (0: none, nothing drawn).
  size_t Backdrop(size_t from);
  // What a command draws, as a number: the same for the same pixels. 0 for a command a
  // backdrop cannot hold (a text's texture can be freed and another made at its address).
  uint64_t Signature(const Command& c) const;
  static constexpr size_t kBackdropLeast = 2;  // commands worth a backdrop
  void SetClip(const SDL_Rect& clip);
  SDL_Texture* PictureTexture(int32_t picture, float pixels_per_unit);
  // A texture of the picture held within kNearSteps size steps of `step`, or a raster the
  // worker has made there, the nearest larger one first.
  SDL_Texture* NearSize(int32_t picture, int step, Vec2 natural);
  // Makes the texture of `key` from the surface, which it frees.
  SDL_Texture* Upload(uint64_t key, SDL_Surface* surf);
  static constexpr int kNearSteps = 12;  // an octave
  struct Settling {
    int step = 0;
    uint64_t since = 0;  // the frame it came to this size
  };
  std::unordered_map<int32_t, Settling> settling_;
  void Evict();
  // Hidden nodes are walked every this many frames for pictures to make ahead of need.
  static constexpr uint64_t kPrepareEvery = 30;
  // Texts made ahead in one walk of the hidden nodes (about a millisecond for ten).
  static constexpr int kPrepareTexts = 40;
  // Bytes of pictures made ahead uploaded as textures in one walk (a few milliseconds).
  static constexpr int64_t kPrepareUploadBytes = int64_t{16} << 20;

  SDL_Renderer* sdl_;
  Resources* resources_;
  FontLibrary fonts_;
  std::unordered_map<uint64_t, CachedTexture> textures_;
  std::vector<SDL_Vertex> vertices_;
  std::vector<int> indices_;
  std::vector<SDL_Rect> clips_;
  RasterCache rasters_;
  std::vector<Command> commands_;
  std::vector<SDL_Vertex> queued_vertices_;
  std::vector<int> queued_indices_;
  std::vector<SDL_Vertex> batch_vertices_;
  std::vector<int> batch_indices_;
  std::unordered_set<SDL_Texture*> opaque_;  // pictures without a see-through pixel
  // Pictures of one colour all over (a dimming layer): drawn as plain fills of it, from a
  // one-pixel texture.
  std::unordered_map<SDL_Texture*, Color> uniform_;
  // What Prepare asked for: the node, the frame it asked, whether a walk has been under it,
  // and the pictures it found there to make.
  struct Asked {
    const Node* node = nullptr;
    uint64_t frame = 0;
    bool walked = false;
    std::vector<std::tuple<int32_t, int, int>> pictures;
  };
  std::vector<Asked> asked_;
  // Software only: a turned picture at rest, turned once into a texture of its own and copied
  // from there while it keeps its angle, size and place (the prize wheel once stopped).
  struct Turned {
    SDL_Texture* target = nullptr;
    SDL_Rect src{};
    SDL_FRect dst{};
    SDL_FPoint centre{};
    double angle = 0;
    SDL_Rect out{};  // where the turned copy covers
    uint64_t used = 0;
  };
  std::unordered_map<SDL_Texture*, Turned> turned_cache_;
  std::unordered_set<SDL_Texture*> pictures_;  // the textures of textures_
  // See Backdrop(). Its signatures start with one for the frame itself (its size, letterbox,
  // black canvas or not); pictures_generation_ counts frees of picture textures, after which
  // an address may stand for another picture.
  SDL_Texture* backdrop_ = nullptr;
  int backdrop_w_ = 0, backdrop_h_ = 0;
  std::vector<uint64_t> backdrop_signatures_, signatures_before_, signatures_now_;
  uint64_t backdrop_generation_ = 0, pictures_generation_ = 0, backdrop_used_ = 0;
  size_t backdrop_commands_ = 0;  // last frame
  // Draws `c` from its turned copy, made first when need be; false when it cannot.
  bool DrawTurnedAtRest(const Command& c);
  int collecting_ = -1;  // the entry of asked_ whose node is being walked
  bool prepare_now_ = false;
  bool cut_turned_ = true;
  bool backdrop_on_ = true;
  SDL_Rect clip_set_{};
  bool clip_known_ = false;
  size_t draw_calls_ = 0;
  size_t skipped_draws_ = 0;
  uint64_t frame_ = 0;
  Made made_;
  SDL_Texture* overlay_ = nullptr;
  std::string overlay_text_;
  int overlay_px_ = 0, overlay_w_ = 0, overlay_h_ = 0;
  bool exact_ = false;
  bool software_ = false;  // SDL's software renderer: see Rough()
  int max_side_ = 2048;    // the largest texture side made
  // The angle, place and size each turned texture was drawn at last frame and this frame: one
  // that changed is a picture in motion.
  struct Pose {
    double angle = 0;
    float x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Pose&) const = default;
  };
  std::unordered_map<SDL_Texture*, Pose> turned_before_, turned_now_;
  // The same for upright pictures: each texture and size drawn last frame and this frame. One
  // drawn at a size it was not drawn at last frame is growing or shrinking.
  std::unordered_set<uint64_t> sized_before_, sized_now_;
  bool preparing_ = false;
  int prepared_texts_ = 0;         // walking hidden nodes: pictures are only asked for
  int64_t upload_bytes_left_ = 0;  // what this walk may still upload of pictures made ahead
  std::shared_ptr<bool> alive_;    // lets text caches outliving us skip freeing textures
};

}  // namespace engine
