-- Search that finds what Vietnamese users type: "meo" finds "Mẹo hay",
-- "MẸO" too, "video cu" finds "Video cũ", "đ" matches "d".
--
-- velmora_fold lower-cases and strips the marks of Latin letters (every
-- Vietnamese letter, precomposed or with combining marks; đ/Đ become d).
-- It needs no extension, so it works on any server, and it does not depend
-- on the cluster's locale (a C-locale cluster lower-cases only ASCII). Each
-- accented letter (the first list) maps to the letter at the same place in
-- the second list; the combining marks after them are deleted.
CREATE OR REPLACE FUNCTION velmora_fold(t text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $fold$
    SELECT lower(translate(t,
        'ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝàáâãäåçèéêëìíî'
        || 'ïñòóôõöùúûüýÿĀāĂăĄąĆćĈĉĊċČčĎďĒēĔĕĖėĘęĚěĜ'
        || 'ĝĞğĠġĢģĤĥĨĩĪīĬĭĮįİĴĵĶķĹĺĻļĽľŃńŅņŇňŌōŎŏŐő'
        || 'ŔŕŖŗŘřŚśŜŝŞşŠšŢţŤťŨũŪūŬŭŮůŰűŲųŴŵŶŷŸŹźŻżŽ'
        || 'žƠơƯưǍǎǏǐǑǒǓǔǕǖǗǘǙǚǛǜǞǟǠǡǦǧǨǩǪǫǬǭǰǴǵǸǹǺǻ'
        || 'ȀȁȂȃȄȅȆȇȈȉȊȋȌȍȎȏȐȑȒȓȔȕȖȗȘșȚțȞȟȦȧȨȩȪȫȬȭȮȯ'
        || 'ȰȱȲȳḀḁḂḃḄḅḆḇḈḉḊḋḌḍḎḏḐḑḒḓḔḕḖḗḘḙḚḛḜḝḞḟḠḡḢḣ'
        || 'ḤḥḦḧḨḩḪḫḬḭḮḯḰḱḲḳḴḵḶḷḸḹḺḻḼḽḾḿṀṁṂṃṄṅṆṇṈṉṊṋ'
        || 'ṌṍṎṏṐṑṒṓṔṕṖṗṘṙṚṛṜṝṞṟṠṡṢṣṤṥṦṧṨṩṪṫṬṭṮṯṰṱṲṳ'
        || 'ṴṵṶṷṸṹṺṻṼṽṾṿẀẁẂẃẄẅẆẇẈẉẊẋẌẍẎẏẐẑẒẓẔẕẖẗẘẙẠạ'
        || 'ẢảẤấẦầẨẩẪẫẬậẮắẰằẲẳẴẵẶặẸẹẺẻẼẽẾếỀềỂểỄễỆệỈỉ'
        || 'ỊịỌọỎỏỐốỒồỔổỖỗỘộỚớỜờỞởỠỡỢợỤụỦủỨứỪừỬửỮữỰự'
        || 'ỲỳỴỵỶỷỸỹđĐ'
        || U&'\0300\0301\0302\0303\0304\0305\0306\0307\0308\0309\030A\030B\030C\030D\030E\030F\0310\0311\0312\0313\0314\0315\0316\0317\0318\0319\031A\031B\031C\031D\031E\031F\0320\0321\0322\0323\0324\0325\0326\0327\0328\0329\032A\032B\032C\032D\032E\032F\0330\0331\0332\0333\0334\0335\0336\0337\0338\0339\033A\033B\033C\033D\033E\033F\0340\0341\0342\0343\0344\0345\0346\0347\0348\0349\034A\034B\034C\034D\034E\034F\0350\0351\0352\0353\0354\0355\0356\0357\0358\0359\035A\035B\035C\035D\035E\035F\0360\0361\0362\0363\0364\0365\0366\0367\0368\0369\036A\036B\036C\036D\036E\036F',
        'aaaaaaceeeeiiiinooooouuuuyaaaaaaceeeeiii'
        || 'inooooouuuuyyaaaaaaccccccccddeeeeeeeeeeg'
        || 'ggggggghhiiiiiiiiijjkkllllllnnnnnnoooooo'
        || 'rrrrrrssssssssttttuuuuuuuuuuuuwwyyyzzzzz'
        || 'zoouuaaiioouuuuuuuuuuaaaaggkkoooojggnnaa'
        || 'aaaaeeeeiiiioooorrrruuuusstthhaaeeoooooo'
        || 'ooyyaabbbbbbccddddddddddeeeeeeeeeeffgghh'
        || 'hhhhhhhhiiiikkkkkkllllllllmmmmmmnnnnnnnn'
        || 'oooooooopppprrrrrrrrssssssssssttttttttuu'
        || 'uuuuuuuuvvvvwwwwwwwwwwxxxxyyzzzzzzhtwyaa'
        || 'aaaaaaaaaaaaaaaaaaaaaaeeeeeeeeeeeeeeeeii'
        || 'iioooooooooooooooooooooooouuuuuuuuuuuuuu'
        || 'yyyyyyyydd'))
$fold$;

-- The folded caption is kept beside the caption, so a search compares
-- stored text: the planner matches an index on a column reliably, which it
-- does not do for an expression over an inlined SQL function.
ALTER TABLE videos ADD COLUMN IF NOT EXISTS caption_fold TEXT
    GENERATED ALWAYS AS (velmora_fold(caption)) STORED;

-- A trigram index over the folded captions makes a search an index probe.
-- pg_trgm ships with PostgreSQL and database owners may create it, but an
-- external server may lack it or refuse: search then still works, as a
-- scan of the folded captions.
DO $trgm$
BEGIN
    CREATE EXTENSION IF NOT EXISTS pg_trgm;
    CREATE INDEX IF NOT EXISTS videos_caption_fold_idx ON videos USING gin (caption_fold gin_trgm_ops);
EXCEPTION WHEN OTHERS THEN
    RAISE NOTICE 'no trigram index for the video search: %', SQLERRM;
END
$trgm$;
