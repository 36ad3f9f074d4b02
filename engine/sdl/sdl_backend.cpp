/*
 * Connects a World to an SDL window: it opens window and renderer, passes events on, shows the
 * frame and paces the loop. Open must succeed first, since the frame methods use window_ and
 * renderer_ unchecked. PollEvents belongs before World::BeginFrame: it reads the keyboard request
 * left from the last frame, which BeginFrame clears, and fills the queues that BeginFrame folds
 * into the new frame. Present and WaitForNextFrame then close the frame.
 */
#include "engine/sdl/sdl_backend.h"

#include <SDL_image.h>

#include <chrono>
#include <thread>

#include "engine/core/log.h"
#include "engine/scene/world.h"

namespace engine {

SdlBackend::~SdlBackend() {
  // The renderer belongs to the window and is destroyed before it; the null checks cover an Open
  // that stopped halfway.
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

Status SdlBackend::Open(const BackendConfig& config) {
  config_ = config;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    return Error{std::string("cannot start video: ") + SDL_GetError()};
  }
  window_ = SDL_CreateWindow(config.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             config.width, config.height,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ == nullptr) return Error{std::string("cannot open window: ") + SDL_GetError()};
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  // Taken from the first attempt only, so it stays false with the software renderer, which is
  // created without the vsync flag.
  vsync_ = renderer_ != nullptr;
  if (renderer_ == nullptr) {
    log::Warn("no accelerated renderer ({}); drawing in software", SDL_GetError());
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (renderer_ == nullptr) return Error{std::string("cannot create renderer: ") + SDL_GetError()};
  // Pacing counts from here; WaitForNextFrame adds one step per frame.
  next_deadline_ = clock_.MonotonicSeconds();
  // SDL starts with text input on; the keyboard is only wanted while a field has the focus.
  SDL_StopTextInput();
  text_input_on_ = false;
  return Status::Ok();
}

void SdlBackend::SyncTextInput(const World& world) {
  bool want = world.GetInput().TextInputWanted();
  // SDL is called only when the wish changes, not on each frame in which a field keeps asking.
  if (want == text_input_on_) return;
  if (want) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
  text_input_on_ = want;
}

void SdlBackend::UpdateScreen(World& world) {
  int w = 0, h = 0;
  // Renderer pixels, not window units: the two differ on high-density displays, and World converts
  // between pixels and canvas units.
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  ScreenInfo& s = world.Screen();
  s.width_px = w;
  s.height_px = h;
  s.safe_area = SafeAreaFor(config_, w, h);
  float ddpi = 0;
  // A configured value wins over the display's. If SDL cannot tell, the previous dpi stays, which
  // is at first the default in ScreenInfo.
  if (config_.dpi > 0) {
    s.dpi = config_.dpi;
  } else if (SDL_GetDisplayDPI(SDL_GetWindowDisplayIndex(window_), &ddpi, nullptr, nullptr) == 0) {
    s.dpi = ddpi;
  }
}

bool SdlBackend::PollEvents(World& world) {
  UpdateScreen(world);
  SyncTextInput(world);
  int ww = 1, wh = 1, rw = 1, rh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  SDL_GetRendererOutputSize(renderer_, &rw, &rh);
  // Mouse positions come in window units, while Input holds pixels. A window 540 wide with 1080
  // pixels of output gives kx = 2, so x = 100 becomes 200. The max keeps a zero window size out of
  // the division.
  float kx = static_cast<float>(rw) / static_cast<float>(std::max(1, ww));
  float ky = static_cast<float>(rh) / static_cast<float>(std::max(1, wh));
  bool keep_running = true;
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    switch (e.type) {
      // The loop goes on after a quit, so the rest of the queue is still delivered.
      case SDL_QUIT: keep_running = false; break;
      // Touch arrives here too: SDL turns the first finger into mouse events.
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          pointer_down_ = true;
          world.GetInput().Queue(
              {PointerEventKind::Down,
               {static_cast<float>(e.button.x) * kx, static_cast<float>(e.button.y) * ky}});
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          pointer_down_ = false;
          world.GetInput().Queue(
              {PointerEventKind::Up,
               {static_cast<float>(e.button.x) * kx, static_cast<float>(e.button.y) * ky}});
        }
        break;
      case SDL_MOUSEMOTION:
        world.GetInput().Queue(
            {PointerEventKind::Move,
             {static_cast<float>(e.motion.x) * kx, static_cast<float>(e.motion.y) * ky}});
        break;
      case SDL_TEXTINPUT:
        // One event can carry several characters; they are queued together as one piece of text.
        world.GetInput().QueueText({TextInputEvent::Kind::Text, e.text.text});
        break;
      case SDL_KEYDOWN:
        // Held keys repeat, so holding Backspace goes on deleting.
        if (e.key.keysym.sym == SDLK_BACKSPACE) {
          world.GetInput().QueueText({TextInputEvent::Kind::Backspace, {}});
        } else if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) {
          world.GetInput().QueueText({TextInputEvent::Kind::Enter, {}});
        } else if (e.key.keysym.sym == SDLK_F3 && e.key.repeat == 0) {
          // Repeats are left out above, so holding the key counts as one press.
          world.GetInput().QueueOverlayKey();
        }
        break;
      case SDL_APP_WILLENTERBACKGROUND: world.NotifyPause(true); break;
      case SDL_APP_DIDENTERFOREGROUND: world.NotifyPause(false); break;
      case SDL_WINDOWEVENT:
        // A platform may report both a minimised window and a move to the background; NotifyPause
        // ignores a state it already has.
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED) world.NotifyPause(true);
        if (e.window.event == SDL_WINDOWEVENT_RESTORED) world.NotifyPause(false);
        break;
      default: break;
    }
  }
  return keep_running;
}

void SdlBackend::Present() {
  SDL_RenderPresent(renderer_);
}

void SdlBackend::WaitForNextFrame() {
#ifdef __EMSCRIPTEN__
  // The browser paces the frames; waiting here would only spin, the page has no threads.
  return;
#endif
  // With vsync the present already waited; still cap at the frame rate for fast displays.
  double step = 1.0 / config_.frame_rate;
  // Counted from the last deadline, not from now, so a sleep that ran too long shortens the next
  // wait and the average rate holds.
  next_deadline_ += step;
  double now = clock_.MonotonicSeconds();
  if (next_deadline_ > now) {
    std::this_thread::sleep_for(std::chrono::duration<double>(next_deadline_ - now));
  } else if (now - next_deadline_ > 0.25) {
    // Small delays are made up by frames that do not sleep. Further behind, the debt is dropped;
    // otherwise a stall of one second at 60 frames per second would be followed by a rush of
    // unpaced frames.
    next_deadline_ = now;
  }
}

Status SdlBackend::SaveScreenshot(const std::filesystem::path& file) {
  int w = 0, h = 0;
  // Call this after drawing and before Present, because SDL does not promise to keep the drawn
  // contents after a present. The picture has the renderer's size in pixels, which can exceed the
  // window's own units.
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (s == nullptr) return Error{SDL_GetError()};
  Status st;
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch) !=
      0) {
    st = Error{std::string("cannot read pixels: ") + SDL_GetError()};
  } else if (IMG_SavePNG(s, file.string().c_str()) != 0) {
    st = Error{std::string("cannot write PNG: ") + IMG_GetError()};
  }
  // Reached on success and after either error. The error text was copied into `st` before this, so
  // freeing the surface cannot change it.
  SDL_FreeSurface(s);
  return st;
}

}  // namespace engine
