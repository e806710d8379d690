#include "http/PageAssets.h"

namespace http {

// One column on a phone, as many 20em cards as fit on a wider screen; the state in words and in
// colour, so that it reads without colour too.
const char *const kPageStyle = R"css(
:root{--fg:#1b1f24;--muted:#5b6570;--card:#fff;--bg:#eef1f4;--ok:#1a7f37;--bad:#c62828;
--warn:#9a6700;--line:#0b61a4;--band:rgba(11,97,164,.15);--temp:#b3541e;--tband:rgba(179,84,30,.15)}
*{box-sizing:border-box}
body{margin:0;font:15px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif;
color:var(--fg);background:var(--bg)}
header{padding:.8em 1em;background:#1b1f24;color:#fff;display:flex;flex-wrap:wrap;gap:.3em 1em;
align-items:baseline}
header h1{font-size:1.15em;margin:0}
header .when{color:#c9d1d9;font-size:.9em}
body.stale header .when::after{content:" \2014 not updated: the monitor does not answer";
color:#ffb4a9}
main{padding:.8em;display:grid;gap:.8em;grid-template-columns:repeat(auto-fill,minmax(20em,1fr))}
section{background:var(--card);border-radius:.5em;padding:.8em 1em;box-shadow:0 1px 2px #0002}
h2{font-size:1em;margin:0 0 .4em;display:flex;justify-content:space-between;gap:.5em}
dl{margin:0;display:grid;grid-template-columns:auto 1fr;gap:.1em .8em}
dt{color:var(--muted)}dd{margin:0}
.state{font-size:.8em;font-weight:600;padding:.1em .5em;border-radius:1em;white-space:nowrap}
.ok{background:#dafbe1;color:var(--ok)}.bad{background:#ffebe9;color:var(--bad)}
.warn{background:#fff8c5;color:var(--warn)}.none{background:#eaeef2;color:var(--muted)}
.values{display:flex;gap:1.2em;align-items:baseline;margin:.2em 0}
.ph{font-size:2em;font-weight:700}.temp{font-size:1.2em}
.muted{color:var(--muted);font-size:.9em}
svg{width:100%;height:4.5em;display:block;margin-top:.4em;background:#f6f8fa;border-radius:.3em}
svg .mean{fill:none;stroke:var(--line);stroke-width:1.5;stroke-linecap:round;
stroke-linejoin:round;vector-effect:non-scaling-stroke}
svg .band{fill:var(--band);stroke:none}
svg.t .mean{stroke:var(--temp)}svg.t .band{fill:var(--tband)}
.scale{display:flex;justify-content:space-between;color:var(--muted);font-size:.75em}
.wide{grid-column:1/-1}
@media (max-width:40em){main{grid-template-columns:1fr;padding:.5em}}
)css";

// Fetches the page again every 5 s and puts its <main> in place of this one; while the monitor
// does not answer the header says so and the last figures stay.
const char *const kPageScript = R"js(
(function(){
  function refresh(){
    fetch(location.pathname,{cache:"no-store"}).then(function(r){
      if(!r.ok)throw new Error(r.status);return r.text();
    }).then(function(text){
      var doc=new DOMParser().parseFromString(text,"text/html");
      document.querySelector("main").replaceWith(doc.querySelector("main"));
      document.querySelector("header .when").textContent=doc.querySelector("header .when").textContent;
      document.body.classList.remove("stale");
    }).catch(function(){document.body.classList.add("stale");});
  }
  setInterval(refresh,5000);
})();
)js";

} // namespace http
