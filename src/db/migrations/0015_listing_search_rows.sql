-- A scan's listing writes the search rows of the videos it inserts itself,
-- from captions the program has already run through the fold's table of
-- accented letters (read from velmora_fold), so that only lower() is left
-- to the server. Folding in SQL walks that table for every character of
-- every caption, the largest single cost of a deep first scan's new videos.
--
-- The listing says so for its own transaction (velmora.search_rows set to
-- 'written', local to the transaction) and the insert trigger of videos
-- steps aside; every other statement that inserts videos keeps it. The
-- condition is checked once per statement.
CREATE OR REPLACE TRIGGER video_search_ins AFTER INSERT ON videos
    REFERENCING NEW TABLE AS changed
    FOR EACH STATEMENT
    WHEN (current_setting('velmora.search_rows', true) IS DISTINCT FROM 'written')
    EXECUTE FUNCTION video_search_new_videos();
