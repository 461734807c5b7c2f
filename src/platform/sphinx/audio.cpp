/*
 * Demuxes a file with FFmpeg, decodes its best audio stream and resamples each frame as it
 * arrives, appending to one vector that holds the whole recording. Setup runs in a fixed order,
 * because the resampler takes its input format from the opened decoder. At the end the decoder is
 * flushed before the resampler, since its last frames still have to pass through. Library objects
 * sit in unique_ptrs, so each early return frees what was made so far.
 */
#include "platform/sphinx/audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <memory>
#include <mutex>

namespace vanu::platform::sphinx {

namespace {

std::string describe(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg's free functions take the address of a pointer in order to clear it. Here that is the
// by-value parameter, so only the local copy is cleared.
struct FormatCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerFreer {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Converts `count` input samples (none to drain the resampler) and appends
// them to `out`.
int resample(SwrContext* resampler, const std::uint8_t** input, int count, std::vector<std::int16_t>& out) {
  // This is an upper bound that includes samples the resampler still holds. The vector grows by it
  // and is then trimmed: with 1000 samples, room for 400 and 372 made, it goes to 1400 and back to
  // 1372.
  const int room = swr_get_out_samples(resampler, count);
  if (room < 0) return room;
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(room));
  // Taken after the resize, which may move the storage. One pointer is enough because mono output
  // has one plane.
  auto* target = reinterpret_cast<std::uint8_t*>(out.data() + start);
  const int made = swr_convert(resampler, &target, room, input, count);
  out.resize(start + static_cast<size_t>(made < 0 ? 0 : made));
  return made;
}

}  // namespace

std::optional<std::vector<std::int16_t>> decodeAudio(const std::string& path, std::string& error) {
  // The library's own messages would go to standard error, which is the
  // caller's to use.
  static std::once_flag quiet;
  // The log level is global to the process, so this also silences other users of the library.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

  AVFormatContext* opened = nullptr;
  if (const int rc = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); rc < 0) {
    error = "The audio file could not be opened: " + describe(rc);
    return std::nullopt;
  }
  // Ownership starts only here because avformat_open_input frees the context itself when it fails.
  const std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
  if (const int rc = avformat_find_stream_info(format.get(), nullptr); rc < 0) {
    error = "The audio file could not be read: " + describe(rc);
    return std::nullopt;
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (stream < 0 || !codec) {
    error = "The file holds no audio that can be decoded.";
    return std::nullopt;
  }
  const std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    error = "The audio could not be decoded.";
    return std::nullopt;
  }
  // Some containers leave the channel layout unsaid; assume the usual one
  // for the number of channels.
  if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&decoder->ch_layout, decoder->ch_layout.nb_channels);

  SwrContext* made = nullptr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&made, &mono, AV_SAMPLE_FMT_S16, SAMPLE_RATE, &decoder->ch_layout, decoder->sample_fmt,
                          decoder->sample_rate, 0, nullptr) < 0 ||
      !made) {
    error = "The audio could not be converted.";
    return std::nullopt;
  }
  const std::unique_ptr<SwrContext, ResamplerFreer> resampler(made);
  if (swr_init(resampler.get()) < 0) {
    error = "The audio could not be converted.";
    return std::nullopt;
  }

  // One packet and one frame are reused throughout, so each must be unreferenced after use or its
  // buffers would pile up.
  const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::vector<std::int16_t> samples;
  // The lambda cannot return from decodeAudio, so it reports a failed conversion through this
  // flag.
  bool failed = false;
  auto drainFrames = [&] {
    // A packet may yield no frame or several, so frames are taken until the decoder has none
    // ready.
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      if (resample(resampler.get(), const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples,
                   samples) < 0)
        failed = true;
      av_frame_unref(frame.get());
    }
  };
  // End of file and a read error both end the loop, and samples decoded before it are kept.
  while (!failed && av_read_frame(format.get(), packet.get()) >= 0) {
    // A damaged packet is skipped, as players do; the rest still counts.
    if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) drainFrames();
    av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input is over, so it releases the frames it was
  // holding back.
  avcodec_send_packet(decoder.get(), nullptr);
  drainFrames();
  // With no input, resample returns what was still buffered; 0 means nothing is left.
  while (!failed && resample(resampler.get(), nullptr, 0, samples) > 0) {
  }
  if (failed) {
    error = "The audio could not be converted.";
    return std::nullopt;
  }
  return samples;
}

}  // namespace vanu::platform::sphinx
