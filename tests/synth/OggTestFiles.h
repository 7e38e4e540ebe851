/*
 * Builds Ogg Vorbis data in memory, so tests get audio files without storing them. One helper
 * encodes a buffer into a complete file and two others produce such buffers. The last takes one
 * encoded second of silence apart with libogg and reassembles its packets into a stream of a
 * chosen length. An empty block means failure, so callers have to check for it.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <ogg/ogg.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace marlume::synth::test
{
/** Ogg Vorbis files for the sample-layer tests, encoded with JUCE's writer at
    its highest quality. */
inline juce::MemoryBlock encodeOgg (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    juce::MemoryBlock block;
    {
        // The inner scope destroys the writer before the block is returned: its destructor writes
        // the last encoded data, and the stream it owns then trims the block to the bytes written.
        juce::OggVorbisAudioFormat format;
        auto* stream = new juce::MemoryOutputStream (block, false);
        const std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream, sampleRate, (unsigned int)audio.getNumChannels(), 16, {}, 10));

        if (writer == nullptr)
            return {};

        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    return block;
}

/** A buffer filled channel by channel from f (channel, frame). */
inline juce::AudioBuffer<float> makeAudio (int channels, int frames, const std::function<float (int, int)>& f)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, f (c, i));
    return audio;
}

inline juce::AudioBuffer<float> sine (int channels, int frames, double cyclesPerFrame, float amplitude)
{
    // The phase is computed from the frame index and not accumulated, so long buffers do not
    // drift. All channels get the same signal.
    return makeAudio (channels, frames, [=] (int, int i)
                      { return amplitude * (float)std::sin (2.0 * std::numbers::pi * cyclesPerFrame * i); });
}

/** A silent stereo 48 kHz stream of at least the given length in frames,
    small however long: the headers of a real silent file followed by one
    of its silent long-block packets (1,024 frames each) over and over. */
inline juce::MemoryBlock longSilentOgg (std::int64_t frames)
{
    const auto source = encodeOgg (makeAudio (2, 48000, [] (int, int)
                                              { return 0.0f; }),
                                   48000.0);
    std::vector<std::vector<unsigned char>> packets;

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    auto* buffer = ogg_sync_buffer (&sync, (long)source.getSize());
    std::memcpy (buffer, source.getData(), source.getSize());
    ogg_sync_wrote (&sync, (long)source.getSize());

    ogg_stream_state in;
    bool started = false;
    ogg_page page;
    ogg_packet packet;

    while (ogg_sync_pageout (&sync, &page) == 1)
    {
        // A libogg stream accepts only pages with its own serial number, so it can't be
        // initialised before the first page has been read.
        if (!started)
            ogg_stream_init (&in, ogg_page_serialno (&page));
        started = true;
        ogg_stream_pagein (&in, &page);
        // The packet points into memory that libogg reuses, so its bytes are copied at once.
        while (ogg_stream_packetout (&in, &packet) == 1)
            packets.emplace_back (packet.packet, packet.packet + packet.bytes);
    }

    if (started)
        ogg_stream_clear (&in);
    ogg_sync_clear (&sync);

    juce::MemoryBlock out;
    // With fewer packets, the middle one taken below could be a header or the first audio packet.
    if (packets.size() < 8)
        return out;

    ogg_stream_state stream;
    ogg_stream_init (&stream, 1);
    const auto append = [&out] (const ogg_page& p)
    {
        out.append (p.header, (size_t)p.header_len);
        out.append (p.body, (size_t)p.body_len);
    };

    const auto& silent = packets[packets.size() / 2];
    std::int64_t granule = 0;

    // Packets 0 to 2 are the Vorbis headers, at granule 0. For 2500 frames, three silent packets
    // follow at 1024, 2048 and 3072, and the last one carries the end-of-stream flag.
    for (std::int64_t n = 0; n < 3 || granule < frames; ++n)
    {
        const auto header = n < 3;
        auto& bytes = header ? packets[(size_t)n] : silent;
        granule = header ? 0 : granule + 1024;

        ogg_packet p{};
        p.packet = const_cast<unsigned char*> (bytes.data()); // libogg copies it
        p.bytes = (long)bytes.size();
        p.b_o_s = n == 0 ? 1 : 0;
        p.e_o_s = !header && granule >= frames ? 1 : 0;
        p.granulepos = granule;
        p.packetno = n;
        ogg_stream_packetin (&stream, &p);

        // Vorbis audio has to start on a fresh page, so the headers are flushed before the first
        // audio packet is added.
        if (n == 2)
            while (ogg_stream_flush (&stream, &page) != 0)
                append (page);

        while (ogg_stream_pageout (&stream, &page) != 0)
            append (page);
    }

    // Forces out whatever pageout was still holding back for a fuller page.
    while (ogg_stream_flush (&stream, &page) != 0)
        append (page);

    ogg_stream_clear (&stream);
    return out;
}
} // namespace marlume::synth::test
