// bench-libs: zav_message_wq
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <tinyxml.h>

#include "../tests/support/messagetestapplication.h"
#include "cappservicemessage.h"
#include "cxmldocument.h"
#include "cxmltranslator.h"

// Text/xml bodies as the audit sender builds them (a wrapped list of
// records, a dozen attributes each) and as a list answer is read, through
// the translator and, as the baseline, with the parser's own calls.

namespace
{
// Used for every record that Records() builds, so the encode and decode runs and their baselines
// work on the same shape of data.
const int kAttributes = 12;

std::string Name(int i)
{
    return "attribute" + std::to_string(i);
}

// The attribute names repeat from record to record and only the values tell the records apart: in
// Records(2) the second list holds attribute0 to attribute11, all with the text "value 1".
std::deque<CMessageAttributeList> Records(int count)
{
    std::deque<CMessageAttributeList> lists;
    for (int r = 0; r < count; ++r)
    {
        CMessageAttributeList list{PString("log")};
        for (int a = 0; a < kAttributes; ++a)
        {
            list.Add(
                CMessageAttribute(PString(Name(a).c_str()), PString(("value " + std::to_string(r)).c_str())));
        }
        lists.push_back(list);
    }
    return lists;
}

// Makes the input of the read benchmarks with the translator itself, so they parse what the
// encoder writes. The status is encoded first, then the records, and GetResult() puts the finished
// text into the buffer.
std::string Document(int count)
{
    CXmlTranslator translator;
    translator.EncodeStatus(1);
    translator.Encode(Records(count));
    CByteBuffer out;
    translator.GetResult(out, CRequest());
    // The buffer is copied with its explicit length. The std::string adds the terminating zero
    // that the parser's Parse() needs when it is given c_str().
    return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetCount());
}
} // namespace

static void BM_XmlEncodeRecords(benchmark::State& state)
{
    // Built once outside the loop, so the time covers encoding but not the making of the records.
    const std::deque<CMessageAttributeList> records = Records(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // A new translator for each iteration, so no document carries over into the next and its
        // construction and destruction are timed too.
        CXmlTranslator translator;
        translator.EncodeStatus(1);
        translator.Encode(records);
        CByteBuffer out;
        benchmark::DoNotOptimize(translator.GetResult(out, CRequest()));
        benchmark::DoNotOptimize(out.GetData());
    }
    // Items are records, not documents, so the rates for 1, 100 and 1000 can be compared directly.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_XmlEncodeRecords)->Arg(1)->Arg(100)->Arg(1000);

// Baseline: the same document built and printed with the parser's calls.
static void BM_BaselineTinyXmlBuild(benchmark::State& state)
{
    const std::deque<CMessageAttributeList> records = Records(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        TiXmlDocument document;
        // LinkEndChild() takes ownership of the node. The elements created below are linked the
        // same way and freed with the document, so there is no delete here.
        document.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
        TiXmlElement* root = new TiXmlElement("message");
        document.LinkEndChild(root);
        root->SetAttribute("status", 1);
        TiXmlElement* wrapper = new TiXmlElement("loglist");
        root->LinkEndChild(wrapper);
        for (const CMessageAttributeList& list : records)
        {
            TiXmlElement* element = new TiXmlElement(list.GetName().c_str());
            for (unsigned int a = 0; a < list.GetCount(); ++a)
            {
                // SetAttribute() first looks for the name among those already on the element. With
                // twelve attributes that search stays short, unlike in the wide-element runs
                // below.
                element->SetAttribute(list[a].GetName().c_str(), list[a].GetValue().c_str());
            }
            wrapper->LinkEndChild(element);
        }
        TiXmlPrinter printer;
        // The printer indents and breaks lines by default. Empty strings turn both off, leaving
        // compact text without extra bytes to write and copy.
        printer.SetIndent("");
        printer.SetLineBreak("");
        document.Accept(&printer);
        CByteBuffer out;
        out.Add(reinterpret_cast<const unsigned char*>(printer.CStr()),
                static_cast<unsigned int>(printer.Size()));
        benchmark::DoNotOptimize(out.GetData());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineTinyXmlBuild)->Arg(1)->Arg(100)->Arg(1000);

static void BM_XmlDecodeRecords(benchmark::State& state)
{
    const std::string text = Document(static_cast<int>(state.range(0)));
    // The text is wrapped in a frame once. Each iteration loads that same frame into a new
    // translator, so the wrapping is not timed.
    CRequest frame(1);
    frame.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<unsigned int>(text.size())));
    for (auto _ : state)
    {
        CXmlTranslator translator;
        translator.LoadData(frame);
        std::deque<CMessageAttributeList> lists;
        // The second argument names the wrapper element around the records, the same "loglist"
        // that the baselines write and look up by hand.
        benchmark::DoNotOptimize(translator.Decode(lists, PString("loglist")));
        benchmark::DoNotOptimize(lists.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_XmlDecodeRecords)->Arg(1)->Arg(100)->Arg(1000);

// Baseline: the same text parsed and its attributes copied with the parser's calls.
static void BM_BaselineTinyXmlRead(benchmark::State& state)
{
    const std::string text = Document(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        TiXmlDocument document;
        document.Parse(text.c_str());
        std::deque<CMessageAttributeList> lists;
        // This chain has no null checks and relies on Document() having written a root element
        // with a loglist child.
        const TiXmlElement* wrapper = document.RootElement()->FirstChildElement("loglist");
        for (const TiXmlElement* e = wrapper->FirstChildElement(); e; e = e->NextSiblingElement())
        {
            CMessageAttributeList list{PString("log")};
            for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
            {
                // The parser's strings belong to the document, so each name and value is copied
                // into a PString. That also gives the baseline the same kind of result as the
                // translator's Decode().
                list.Add(CMessageAttribute(PString(a->Name()), PString(a->Value())));
            }
            lists.push_back(list);
        }
        benchmark::DoNotOptimize(lists.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineTinyXmlRead)->Arg(1)->Arg(100)->Arg(1000);

// A list answer read into content trees.
static void BM_GetListAnswerDecode(benchmark::State& state)
{
    // The answer is assembled by hand, one authentication element with a nested grant per record,
    // so attributes and child elements are both read. The ids run from 0, which keeps the records
    // distinct.
    std::string text = "<message status=\"1\"><authenticationlist>";
    for (int r = 0; r < state.range(0); ++r)
    {
        text += "<authentication id=\"" + std::to_string(r) +
                "\" session=\"s\"><grant role=\"r\"/></authentication>";
    }
    text += "</authenticationlist></message>";
    // Called once before the loop, so whatever it costs stays out of the measured time.
    TestApplication();
    CRequest frame(1);
    frame.SetContent(CByteBuffer(reinterpret_cast<const unsigned char*>(text.data()),
                                 static_cast<unsigned int>(text.size())));
    for (auto _ : state)
    {
        // Answer and error are new for each iteration, so no content from the previous unpack is
        // counted or has to be cleared.
        CAppServiceMessage answer(PString("authentication"));
        CError error;
        benchmark::DoNotOptimize(answer.Unpack(frame, error));
        benchmark::DoNotOptimize(answer.GetContent().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GetListAnswerDecode)->Arg(100);

// One element of n attributes read whole: the time per attribute stays flat
// as n grows. Baseline: the parser alone, which looks each new attribute up
// among the earlier ones (kept to the smaller counts).
static std::string WideElement(int n)
{
    // For n = 2 the text is <m a0="v" a1="v"/>. The numbered names keep the attributes distinct,
    // which matters because the callers compare the size of a map with n.
    std::string text = "<m";
    for (int i = 0; i < n; ++i)
    {
        text += " a" + std::to_string(i) + "=\"v\"";
    }
    return text + "/>";
}

static void BM_XmlWideElementRead(benchmark::State& state)
{
    const std::string text = WideElement(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        CXmlDocument document;
        std::map<PString, PString> attributes;
        // A failed parse leaves the map empty, so the size check below reports it together with
        // attributes that went missing.
        if (document.Parse(text.c_str()) == 1)
        {
            document.GetRootElement()->GetAttributes(attributes);
        }
        if (attributes.size() != static_cast<size_t>(state.range(0)))
        {
            state.SkipWithError("attributes lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_XmlWideElementRead)->Arg(64)->Arg(1000)->Arg(4000)->Arg(100000);

static void BM_BaselineTinyXmlWideElementRead(benchmark::State& state)
{
    const std::string text = WideElement(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        TiXmlDocument document;
        document.Parse(text.c_str());
        std::map<PString, PString> attributes;
        // Without a root element the loop does not run and the map stays empty, which the size
        // check then reports.
        for (const TiXmlAttribute* a = document.RootElement() ? document.RootElement()->FirstAttribute() : nullptr;
             a; a = a->Next())
        {
            attributes.emplace(PString(a->Name()), PString(a->Value()));
        }
        if (attributes.size() != static_cast<size_t>(state.range(0)))
        {
            state.SkipWithError("attributes lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Looking each new attribute up among the earlier ones makes the total work grow with the square
// of the count: 4000 attributes already mean about eight million comparisons.
BENCHMARK(BM_BaselineTinyXmlWideElementRead)->Arg(64)->Arg(1000)->Arg(4000);

BENCHMARK_MAIN();
