-- The same folding as before, several times faster. translate() looks
-- each character of the text up in its first list from the start, so a
-- character the list does not hold (every plain ASCII one: most of a
-- caption) cost a walk over all ~600 entries. Each stored caption is
-- folded again on every update of its row, which made folding the largest
-- cost of storing a scan. The lists now start with the ASCII characters
-- mapped to themselves and the lower-case Vietnamese letters mapped to
-- their base letters (the most frequent first), then go on exactly as
-- before; an earlier entry wins over a later one, and every added entry
-- maps its character to what the old lists gave it, so every text folds to
-- the same value and the stored folded captions stay valid.
CREATE OR REPLACE FUNCTION velmora_fold(t text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $fold$
    SELECT lower(translate(t,
        ' nhtcgiaoumedyrlskvbpxqfwjz'
        || 'àáảãạăằắẳẵặâầấẩẫậđèéẻẽẹêềếểễệìíỉĩịòóỏõọôồốổỗộơờớởỡợùúủũụưừứửữựỳýỷỹỵ'
        || '0123456789#.,!?:;-_''"()[]{}@/\&*+=%$^~`|<>NHTCGIAOUMEDYRLSKVBPXQFWJZ'
        || 'ÀÁÂÃÄÅÇÈÉÊËÌÍÎÏÑÒÓÔÕÖÙÚÛÜÝàáâãäåçèéêëìíî'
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
        ' nhtcgiaoumedyrlskvbpxqfwjz'
        || 'aaaaaaaaaaaaaaaaadeeeeeeeeeeeiiiiiooooooooooooooooouuuuuuuuuuuyyyyy'
        || '0123456789#.,!?:;-_''"()[]{}@/\&*+=%$^~`|<>NHTCGIAOUMEDYRLSKVBPXQFWJZ'
        || 'aaaaaaceeeeiiiinooooouuuuyaaaaaaceeeeiii'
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
