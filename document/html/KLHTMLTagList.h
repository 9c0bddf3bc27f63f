// The one list of the 115 HTML tags with a class of their own
// (KLHTML_<tag>2). The classes and the tag factory are both made from it, so
// the two cannot drift apart.
//
// Each entry is X(tag, constructor arguments, type class, mixins...). The
// arguments are the fixed values a factory makes the tag with, in
// parentheses: new KLHTML_<tag>2 ARGS. Type and mixins are given for the
// classes made from the list itself; the hand-written ones leave them out.
#pragma once

// Tags whose class is made from this list (no own attributes, no arguments).
#define KL_HTML_LISTED_TAGS(X)                                                                                         \
    X(abbr, (), KLHTML_ElementType0)                                                                                   \
    X(acronym, (), KLHTML_ElementType0)                                                                                \
    X(address, (), KLHTML_ElementType0)                                                                                \
    X(article, (), KLHTML_ElementType0)                                                                                \
    X(aside, (), KLHTML_ElementType0)                                                                                  \
    X(audio, (), KLHTML_ElementType0)                                                                                  \
    X(b, (), KLHTML_ElementType0)                                                                                      \
    X(bdi, (), KLHTML_ElementType0)                                                                                    \
    X(bdo, (), KLHTML_ElementType0)                                                                                    \
    X(big, (), KLHTML_ElementType0)                                                                                    \
    X(blockquote, (), KLHTML_ElementType0)                                                                             \
    X(canvas, (), KLHTML_ElementType0)                                                                                 \
    X(caption, (), KLHTML_ElementType0)                                                                                \
    X(cite, (), KLHTML_ElementType0)                                                                                   \
    X(code, (), KLHTML_ElementType0)                                                                                   \
    X(datalist, (), KLHTML_ElementType0)                                                                               \
    X(del, (), KLHTML_ElementType0)                                                                                    \
    X(details, (), KLHTML_ElementType0)                                                                                \
    X(dfn, (), KLHTML_ElementType0)                                                                                    \
    X(dialog, (), KLHTML_ElementType0)                                                                                 \
    X(dl, (), KLHTML_ElementType0)                                                                                     \
    X(em, (), KLHTML_ElementType0)                                                                                     \
    X(fieldset, (), KLHTML_ElementType0)                                                                               \
    X(figcaption, (), KLHTML_ElementType0)                                                                             \
    X(footer, (), KLHTML_ElementType0)                                                                                 \
    X(frameset, (), KLHTML_ElementType0)                                                                               \
    X(h1, (), KLHTML_ElementType0)                                                                                     \
    X(h3, (), KLHTML_ElementType0)                                                                                     \
    X(h4, (), KLHTML_ElementType0)                                                                                     \
    X(h5, (), KLHTML_ElementType0)                                                                                     \
    X(h6, (), KLHTML_ElementType0)                                                                                     \
    X(head, (), KLHTML_ElementType0)                                                                                   \
    X(header, (), KLHTML_ElementType0)                                                                                 \
    X(hgroup, (), KLHTML_ElementType0)                                                                                 \
    X(i, (), KLHTML_ElementType0)                                                                                      \
    X(ins, (), KLHTML_ElementType0)                                                                                    \
    X(kbd, (), KLHTML_ElementType0)                                                                                    \
    X(legend, (), KLHTML_ElementType0)                                                                                 \
    X(main, (), KLHTML_ElementType0)                                                                                   \
    X(map, (), KLHTML_ElementType0)                                                                                    \
    X(mark, (), KLHTML_ElementType0)                                                                                   \
    X(menu, (), KLHTML_ElementType0)                                                                                   \
    X(menuitem, (), KLHTML_ElementType0)                                                                               \
    X(meter, (), KLHTML_ElementType0)                                                                                  \
    X(nav, (), KLHTML_ElementType0)                                                                                    \
    X(noframes, (), KLHTML_ElementType0)                                                                               \
    X(noscript, (), KLHTML_ElementType0)                                                                               \
    X(object, (), KLHTML_ElementType0)                                                                                 \
    X(ol, (), KLHTML_ElementType0)                                                                                     \
    X(optgroup, (), KLHTML_ElementType0)                                                                               \
    X(output, (), KLHTML_ElementType0)                                                                                 \
    X(pre, (), KLHTML_ElementType0)                                                                                    \
    X(q, (), KLHTML_ElementType0)                                                                                      \
    X(rp, (), KLHTML_ElementType0)                                                                                     \
    X(rt, (), KLHTML_ElementType0)                                                                                     \
    X(ruby, (), KLHTML_ElementType0)                                                                                   \
    X(s, (), KLHTML_ElementType0)                                                                                      \
    X(samp, (), KLHTML_ElementType0)                                                                                   \
    X(section, (), KLHTML_ElementType0)                                                                                \
    X(small, (), KLHTML_ElementType0)                                                                                  \
    X(strong, (), KLHTML_ElementType0)                                                                                 \
    X(sub, (), KLHTML_ElementType0)                                                                                    \
    X(summary, (), KLHTML_ElementType0)                                                                                \
    X(sup, (), KLHTML_ElementType0)                                                                                    \
    X(table, (), KLHTML_ElementType0)                                                                                  \
    X(tbody, (), KLHTML_ElementType0)                                                                                  \
    X(textarea, (), KLHTML_ElementType0)                                                                               \
    X(time, (), KLHTML_ElementType0)                                                                                   \
    X(tt, (), KLHTML_ElementType0)                                                                                     \
    X(u, (), KLHTML_ElementType0)                                                                                      \
    X(ul, (), KLHTML_ElementType0)                                                                                     \
    X(var, (), KLHTML_ElementType0)                                                                                    \
    X(video, (), KLHTML_ElementType0)                                                                                  \
    X(body, (), KLHTML_ElementType0, KLHTML_ElementType0A, KLHTML_ElementType0B, KLHTML_ElementType0C)                 \
    X(button, (), KLHTML_ElementType0, KLHTML_ElementType0A, KLHTML_ElementType0B)                                     \
    X(h2, (), KLHTML_ElementType0, KLHTML_ElementType0A)                                                               \
    X(span, (), KLHTML_ElementType0, KLHTML_ElementType0A)                                                             \
    X(p, (), KLHTML_ElementType1, KLHTML_ElementType0A, KLHTML_ElementType0B, KLHTML_ElementType0C)                    \
    X(colgroup, (), KLHTML_ElementType1)                                                                               \
    X(dd, (), KLHTML_ElementType1)                                                                                     \
    X(dt, (), KLHTML_ElementType1)                                                                                     \
    X(li, (), KLHTML_ElementType1)                                                                                     \
    X(td, (), KLHTML_ElementType1)                                                                                     \
    X(tfoot, (), KLHTML_ElementType1)                                                                                  \
    X(th, (), KLHTML_ElementType1)                                                                                     \
    X(thead, (), KLHTML_ElementType1)                                                                                  \
    X(tr, (), KLHTML_ElementType1)                                                                                     \
    X(area, (), KLHTML_ElementType2)                                                                                   \
    X(base, (), KLHTML_ElementType2)                                                                                   \
    X(br, (), KLHTML_ElementType2)                                                                                     \
    X(col, (), KLHTML_ElementType2)                                                                                    \
    X(embed, (), KLHTML_ElementType2)                                                                                  \
    X(frame, (), KLHTML_ElementType2)                                                                                  \
    X(hr, (), KLHTML_ElementType2)                                                                                     \
    X(keygen, (), KLHTML_ElementType2)                                                                                 \
    X(param, (), KLHTML_ElementType2)                                                                                  \
    X(source, (), KLHTML_ElementType2)                                                                                 \
    X(track, (), KLHTML_ElementType2)                                                                                  \
    X(wbr, (), KLHTML_ElementType2)

// Tags whose class is written by hand (own attributes, arguments or
// behaviour), with the values the factory makes them with.
#define KL_HTML_HANDWRITTEN_TAGS(X)                                                                                    \
    X(a, ())                                                                                                           \
    X(div, ("", false))                                                                                                \
    X(form, ("", "POST"))                                                                                              \
    X(html, ())                                                                                                        \
    X(iframe, ("", "", "", ""))                                                                                        \
    X(img, ("", "", ""))                                                                                               \
    X(input, ())                                                                                                       \
    X(label, ("", ""))                                                                                                 \
    X(link, (""))                                                                                                      \
    X(meta, (""))                                                                                                      \
    X(option, ("", "", false))                                                                                         \
    X(progress, ())                                                                                                    \
    X(script, ())                                                                                                      \
    X(select, ("", ""))                                                                                                \
    X(style, ())                                                                                                       \
    X(title, ())

// All 115: X(tag, arguments, ...).
#define KL_HTML_TAGS(X) KL_HTML_LISTED_TAGS(X) KL_HTML_HANDWRITTEN_TAGS(X)

// The void tags (type KLHTML_ElementType2): written as one tag, no children.
// clang-format off
#define KL_HTML_VOID_TAGS(X) \
    X(area) X(base) X(br) X(col) X(embed) X(frame) X(hr) X(img) X(input) X(keygen) X(link) X(meta) X(param) \
    X(source) X(track) X(wbr)
// clang-format on
