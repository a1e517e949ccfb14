select 'plain', 'it''s quoted', '', '''', "Quoted ""Ident""", _UTF8 'Grüße, мир, 世界 🙂',
       x'DEADbeef', q'{alternative 'quoting' }', q'[with ] inside]', $$dollar 'quoted' text$$,
       $tag$ tagged $ dollar $tag$, 'unterminated at the end
from rdb$database
