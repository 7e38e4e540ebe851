/*
 * Compresses two float channels into an Ogg Vorbis stream held in a byte vector. encode sets up
 * one Encoder, writes the three Vorbis header packets, then feeds the audio in small chunks and
 * calls drain after each, so full pages reach the output as they form. A final empty submission
 * ends the stream, and a flush writes the page still being filled. The Encoder owns the library
 * state, so each return path releases it.
 */
#include "tools/sample-generator/OggVorbisWriter.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>

namespace marlume::tools
{
namespace
{
void append (std::vector<std::uint8_t>& out, const ogg_page& page)
{
    // An ogg_page only points into memory owned by the stream, so its bytes are copied before the
    // next call on that stream can reuse them.
    out.insert (out.end(), page.header, page.header + page.header_len);
    out.insert (out.end(), page.body, page.body + page.body_len);
}

/** libvorbis and libogg state for one stream, released in reverse order. */
struct Encoder
{
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};
    bool analysing = false;

    Encoder()
    {
        vorbis_info_init (&info);
        vorbis_comment_init (&comment);
    }

    ~Encoder()
    {
        // When the settings are refused, dsp, block and stream were never initialised by the
        // libraries, so only comment and info are cleared.
        if (analysing)
        {
            ogg_stream_clear (&stream);
            vorbis_block_clear (&block);
            vorbis_dsp_clear (&dsp);
        }

        vorbis_comment_clear (&comment);
        vorbis_info_clear (&info);
    }

    /** Moves every finished packet into the stream and every full page out. */
    void drain (std::vector<std::uint8_t>& out)
    {
        while (vorbis_analysis_blockout (&dsp, &block) == 1)
        {
            vorbis_analysis (&block, nullptr);
            vorbis_bitrate_addblock (&block);

            ogg_packet packet;
            while (vorbis_bitrate_flushpacket (&dsp, &packet) == 1)
            {
                ogg_stream_packetin (&stream, &packet);

                ogg_page page;
                while (ogg_stream_pageout (&stream, &page) != 0)
                    append (out, page);
            }
        }
    }
};
} // namespace

std::vector<std::uint8_t> OggVorbisWriter::encode (const std::vector<float>& left, const std::vector<float>& right,
                                                   const Settings& settings)
{
    Encoder e;

    if (vorbis_encode_init_vbr (&e.info, 2, settings.sampleRate, settings.quality) != 0)
        return {};

    if (!settings.title.empty())
        vorbis_comment_add_tag (&e.comment, "TITLE", settings.title.c_str());

    vorbis_analysis_init (&e.dsp, &e.info);
    vorbis_block_init (&e.dsp, &e.block);
    ogg_stream_init (&e.stream, settings.streamSerial);
    e.analysing = true;

    std::vector<std::uint8_t> out;

    {
        ogg_packet header, commentHeader, codeHeader;
        vorbis_analysis_headerout (&e.dsp, &e.comment, &header, &commentHeader, &codeHeader);
        ogg_stream_packetin (&e.stream, &header);
        ogg_stream_packetin (&e.stream, &commentHeader);
        ogg_stream_packetin (&e.stream, &codeHeader);

        // The audio starts on a fresh page.
        ogg_page page;
        while (ogg_stream_flush (&e.stream, &page) != 0)
            append (out, page);
    }

    constexpr int chunk = 1024;
    // The shorter channel sets the length, and extra samples in the longer one are dropped.
    const auto frames = std::min (left.size(), right.size());

    for (std::size_t start = 0; start < frames; start += chunk)
    {
        // The last chunk takes the remainder: 2500 frames go in as 1024, 1024 and 452.
        const auto count = (int)std::min<std::size_t> (chunk, frames - start);
        auto** buffer = vorbis_analysis_buffer (&e.dsp, count);
        std::copy_n (left.data() + start, count, buffer[0]);
        std::copy_n (right.data() + start, count, buffer[1]);
        vorbis_analysis_wrote (&e.dsp, count);
        e.drain (out);
    }

    vorbis_analysis_wrote (&e.dsp, 0); // end of stream
    e.drain (out);

    ogg_page page;
    // pageout in drain releases only pages libogg considers due, so the tail has to be forced out
    // here.
    while (ogg_stream_flush (&e.stream, &page) != 0)
        append (out, page);

    return out;
}
} // namespace marlume::tools
